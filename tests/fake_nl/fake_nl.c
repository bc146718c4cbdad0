/* A stand-in for the netlink library with the version-3 socket names, for
 * the loader's tests: every entry point exists (and does nothing) except the
 * one named by ORVN_FAKE_NL_WITHOUT. */
#define ORVN_NL_FN(name) \
  int name(void) { return -1; }

ORVN_NL_FN(nl_close)
ORVN_NL_FN(nl_socket_free)
ORVN_NL_FN(nl_socket_alloc)
ORVN_NL_FN(nl_socket_set_local_port)
ORVN_NL_FN(nl_socket_add_membership)
ORVN_NL_FN(nlmsg_set_dst)
ORVN_NL_FN(nlmsg_alloc_simple)
ORVN_NL_FN(nlmsg_append)
ORVN_NL_FN(nlmsg_free)
ORVN_NL_FN(nlmsg_data)
ORVN_NL_FN(nlmsg_find_attr)
ORVN_NL_FN(nl_connect)
ORVN_NL_FN(nl_send_auto_complete)
ORVN_NL_FN(nl_recv)
ORVN_NL_FN(nl_wait_for_ack)
ORVN_NL_FN(nla_put)
ORVN_NL_FN(nla_put_nested)
ORVN_NL_FN(nla_data)
ORVN_NL_FN(nla_nest_start)
ORVN_NL_FN(nla_nest_end)
ORVN_NL_FN(nla_next)
ORVN_NL_FN(nla_ok)
ORVN_NL_FN(nla_len)
ORVN_NL_FN(nla_parse_nested)
#ifndef ORVN_FAKE_NL_WITHOUT_NLA_TYPE
ORVN_NL_FN(nla_type)
#endif
ORVN_NL_FN(nl_geterror)
ORVN_NL_FN(nlmsg_hdr)

// The simulated raw packet road: a socket of an interface hands what it
// sends to the interface's peer and receives what the peer sends back,
// waiting on the host's virtual clock.
#include <cerrno>
#include <cstring>

#include "sim/host.h"

namespace sim {

namespace {

// Keeps the interface's name, not a pointer, and looks up interface and peer on each call, so
// changes on the host after opening take effect. The host must outlive the socket.
class SimPacketSocket : public platform::PacketSocket {
 public:
  SimPacketSocket(Host& host, std::string ifname) : host_(host), ifname_(std::move(ifname)) {}
  // Also runs for a socket dropped half-way through open_packet_socket.
  ~SimPacketSocket() override { host_.packet_socket_closed(); }

  int set_receive_timeout(uint64_t us) override {
    auto held = host_.hold();
    receive_timeout_ = us;
    return 0;
  }
  // Sending never waits here, so there is no timeout to keep.
  int set_send_timeout(uint64_t) override { return 0; }

  int send(const uint8_t* frame, size_t length) override {
    auto held = host_.hold();
    // An interface removed after the socket was opened shows up here. With no peer set, the frame
    // is dropped and the send still succeeds.
    if (!host_.find_interface(ifname_)) return ENXIO;
    if (PacketPeer* peer = host_.packet_peer(ifname_))
      peer->sent(std::vector<uint8_t>(frame, frame + length));
    return 0;
  }

  // Never really waits; it moves the virtual clock instead. With a timeout of 500000 us, a frame
  // due after 200000 advances the clock by 200000 and is delivered, while one due after 700000
  // costs 500000 and gives EAGAIN.
  int receive(uint8_t* buffer, size_t capacity, size_t& got) override {
    auto held = host_.hold();
    got = 0;
    std::vector<uint8_t> frame;
    uint64_t delay = 0;
    PacketPeer* peer = host_.packet_peer(ifname_);
    // Without a timeout a receive would block for ever; a simulated one
    // gives up after a minute of virtual time.
    const uint64_t limit = receive_timeout_ ? receive_timeout_ : 60000000u;
    if (peer && peer->next(frame, delay) && delay <= limit) {
      host_.advance_clock(delay);
      // A frame longer than the buffer is cut to capacity, and got tells only what was copied.
      got = frame.size() < capacity ? frame.size() : capacity;
      if (got) memcpy(buffer, frame.data(), got);
      return 0;
    }
    host_.advance_clock(limit);
    return EAGAIN;
  }

 private:
  Host& host_;
  std::string ifname_;
  uint64_t receive_timeout_ = 0;
};

}  // namespace

// Replaces an earlier peer of that name; a null peer acts as none.
void Host::set_packet_peer(const std::string& ifname, std::shared_ptr<PacketPeer> peer) {
  auto held = hold();
  packet_peers_[ifname] = std::move(peer);
}

PacketPeer* Host::packet_peer(const std::string& ifname) const {
  auto held = hold();
  auto it = packet_peers_.find(ifname);
  return it == packet_peers_.end() ? nullptr : it->second.get();
}

// Runs the steps in the order socket, index, bind, and reports the one that stopped it in failed.
// The attempt is logged even when it is refused.
int Host::open_packet_socket(const std::string& ifname, uint16_t ethertype,
                             std::unique_ptr<platform::PacketSocket>& socket,
                             platform::PacketStep& failed) {
  auto held = hold();
  socket.reset();
  packet_opens_.push_back({ifname, ethertype});
  failed = platform::PacketStep::socket;
  if (!privileged_) return EPERM;
  // An injected fault fires once, at its own step, and is then cleared, so the next attempt can
  // succeed.
  auto fault = [&](platform::PacketStep step) {
    if (packet_fault_errno_ == 0 || packet_fault_step_ != step) return 0;
    int err = packet_fault_errno_;
    packet_fault_errno_ = 0;
    failed = step;
    return err;
  };
  if (int err = fault(platform::PacketStep::socket)) return err;
  // Counted before the later steps: an early return from here on destroys s, whose destructor
  // reports the close to the host.
  ++open_packet_sockets_;
  auto s = std::make_unique<SimPacketSocket>(*this, ifname);
  if (int err = fault(platform::PacketStep::index)) return err;
  if (!find_interface(ifname)) {
    failed = platform::PacketStep::index;
    return ENODEV;
  }
  if (int err = fault(platform::PacketStep::bind)) return err;
  socket = std::move(s);
  return 0;
}

}  // namespace sim

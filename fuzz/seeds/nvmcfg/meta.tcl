# nvm-cfg metadata
array set nvm_cfg { \
 1,name {MAC address} 1,offset 96 1,size mac 1,entity_name port \
 2,name Nibble 2,offset 28 2,size 4 2,entity_name glob \
 3,name Mode 3,offset 0 3,size 2 3,entity_name glob 3,listType enum 3,allowedList mode_list \
 4,name Caps 4,offset 8 4,size 8 4,entity_name glob 4,listType bitfield 4,allowedList caps_list \
 5,name Gated 5,offset 40 5,size 1 5,entity_name glob 5,exChipNumAttrs 48342 \
 6,name FuncFlag 6,offset 4 6,size 4 6,entity_name func \
 8,name Wide 8,offset 0 8,size 32 8,entity_name port \
 11,name PathOpt 11,offset 64 11,size 8 11,entity_name path \
}
array set mode_list { 0 Off 1 On 3 "Auto mode" }
array set caps_list { 0x1 A 0x2 B 0x8 D 0xFFFFFFFF all }
set versions { 1 "two words" {braced {inner} "q}"} 0x10 }

// The catalogue reader over arbitrary file bytes: the bytes become a
// firmware directory's "NICFWData.xml", are read, and every entry is looked
// at as discovery would.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oem/model/catalogue.h"

namespace catalogue_fuzz {

inline void run_catalogue(const uint8_t* data, size_t size) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvn-catalogue-XXXXXX";
  if (!mkdtemp(&dir[0])) return;
  std::string file = dir + "/NICFWData.xml";
  if (FILE* f = fopen(file.c_str(), "wb")) {
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    do_discover_with_kvfwdata(dir.c_str());
    size_t total = 0;
    for (const auto& kv : _kvNicFwMap) {
      for (const std::string& t : kv.second.text) total += t.size();
      kvNicFwField v, fl;
      if (KvFieldsForFileType(FwupgVm2::FW_FILE_MBI, &v, &fl)) total += kv.second[v].size();
    }
    (void)total;
    _kvNicFwMap.clear();
    unlink(file.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace catalogue_fuzz

/* A caller of the update library written the way the server maker's update
 * tool calls it: load the library at run time, look the entry points up by
 * name, discover the adapters against a firmware directory, then ask for
 * the adapter records (first the count, then the records).
 *
 *   oem_discovery_caller LIBRARY DISCOVERY_FILE FIRMWARE_DIR
 *
 * Prints one line per step; exits 0 when every call was made (whatever the
 * library answered), 1 when the library or an entry point is missing. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvn_oem.h"

typedef const char* (*version_fn)(void);
typedef uint32_t (*discovery_fn)(const char*, const char*);
typedef uint32_t (*adapter_info_fn)(void*, int*, const char*);
typedef const char* (*text_fn)(int);

static void* need(void* lib, const char* name) {
  void* fn = dlsym(lib, name);
  if (!fn) fprintf(stderr, "missing entry point %s\n", name);
  return fn;
}

/* The result text without its line end. */
static void print_result(const char* step, uint32_t rc, text_fn text) {
  const char* t = text((int)rc);
  size_t n = strlen(t);
  while (n > 0 && (t[n - 1] == '\r' || t[n - 1] == '\n')) --n;
  printf("%s: %u%.*s\n", step, rc, (int)n, t);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LIBRARY DISCOVERY_FILE FIRMWARE_DIR\n", argv[0]);
    return 1;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  version_fn version = (version_fn)need(lib, "oem_get_lib_version_info");
  discovery_fn discover = (discovery_fn)need(lib, "oem_do_discovery_with_files");
  adapter_info_fn adapters = (adapter_info_fn)need(lib, "oem_get_adapter_info");
  text_fn text = (text_fn)need(lib, "oem_text_for_error_code");
  if (!version || !discover || !adapters || !text) {
    dlclose(lib);
    return 1;
  }
  printf("library: %s\n", version());
  print_result("discovery", discover(argv[2], argv[3]), text);

  int count = 0;
  uint32_t rc = adapters(NULL, &count, argv[3]);
  print_result("adapter count", rc, text);
  if (rc == RET_SUCCESSFUL && count > 0) {
    /* The second call discovers anew: room for a few more adapters. */
    int room = count + 4;
    OEM_VENDOR_ADAPT_INFO* records = calloc((size_t)room, sizeof *records);
    if (records) {
      int got = 0;
      print_result("adapter records", adapters(records, &got, argv[3]), text);
      for (int i = 0; i < got && i < room; ++i) {
        const OEM_VENDOR_ADAPT_INFO* r = &records[i];
        printf("adapter %d: %s %s %04X:%02X:%02X.%X, %d firmware item(s)\n", i, r->service_name,
               r->adapter_name, r->segment, r->bus, r->device, r->function, r->fw_count);
        for (int k = 0; k < r->fw_count && k < OEM_FW_ENTRY_COUNT; ++k)
          printf("  %s %s %u.%u.%u -> %u.%u.%u\n", r->fw[k].fw_type, r->fw[k].image_file,
                 r->fw[k].active_ver[0], r->fw[k].active_ver[1], r->fw[k].active_ver[2],
                 r->fw[k].image_ver[0], r->fw[k].image_ver[1], r->fw[k].image_ver[2]);
      }
      free(records);
    }
  }
  dlclose(lib);
  return 0;
}

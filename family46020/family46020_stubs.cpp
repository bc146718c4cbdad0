// Placeholders of the 10G line (family 46020) back-end (see family46020.h).
#include "family46020/family46020.h"

#include "mgmtapi/family_stub.h"



// The 10G line engine behind the common_nvm_* calls (engine/common_nvm.h).
#pragma once

namespace diag {

class CommonNvm;
CommonNvm& nvm46020_common_nvm();

}  // namespace diag

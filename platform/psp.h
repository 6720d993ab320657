// The program segment prefix: DOS keeps the command tail at PSP:0080h, a length
// byte, at most 127 characters and a CR.
#pragma once

#include "platform/address_space.h"

namespace platform {

inline constexpr FarPtr kCommandTail{0x0100, 0x0080};

// Stores the arguments as DOS would pass them: each preceded by one blank, cut to
// 127 characters, then a CR.
void StoreCommandTail(int argc, const char* const* argv);

}  // namespace platform

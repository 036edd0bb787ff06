#pragma once
// The credential store over libsecret, with the time a keyring prompt may
// stay open as a parameter (tests use a short one).
#include <chrono>
#include <memory>

#include "platform/credentials.h"

namespace orvix::shell {

// A prompt (the user creating a keyring) nobody answers ends the store call
// after this long; every later credential call waits behind it meanwhile.
inline constexpr std::chrono::milliseconds kPromptLimit{60'000};

std::unique_ptr<CredentialStore> make_keyring_store(std::chrono::milliseconds prompt_limit);

}  // namespace orvix::shell

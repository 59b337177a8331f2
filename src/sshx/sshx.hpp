#pragma once
// The SSH transport: connections, remote commands, quoting, key generation.
#include "sshx/client.hpp"
#include "sshx/keys.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"

#pragma once
// Reaching the SMTP server: the host's addresses looked up and tried in turn,
// and the name this end gives itself.
#include <string>

namespace shell::smtp_internal {

// A socket connected to one of the host's addresses, each attempt bounded by
// the time-out.
int connect_any(const std::string& host, int port, double timeout_s, const std::string& peer);

// The name we give in EHLO: the machine's full name when it has one, else
// the address literal of our end of the connection.
std::string ehlo_name(int fd);

}  // namespace shell::smtp_internal

// The listening socket of the switch.
#pragma once

// Creates the listening socket at path for group (mode 0770). Returns the descriptor, or -1
// after reporting the failure.
int socket_bindlisten(const char *path, const char *group);

// The listening socket of the switch.
#pragma once

// Creates the listening socket at path for group (mode 0770). A stale socket left at the path
// is replaced; a socket that a running instance answers on, or a file that is not a socket,
// is left alone and the start fails. Returns the descriptor, or -1 after reporting the failure.
int socket_bindlisten(const char *path, const char *group);

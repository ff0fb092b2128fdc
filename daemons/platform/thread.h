// Threads of the platform layer.
#pragma once

#include <functional>
#include <thread>

// Starts a thread with every signal blocked, so that process-wide signals are only ever taken
// by the thread that waits for them on purpose.
std::thread spawn_signal_free_thread(std::function<void()> body);

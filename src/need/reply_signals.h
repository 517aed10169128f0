// The daemon answers a request with one of three signals. They are blocked
// before the request goes out and unblocked only inside the atomic
// suspension, so an answer that comes early waits, pending, instead of
// being lost.
#pragma once

#include <csignal>

#include "need/service_request.h"

// The number of the reply signal received; 0 until one arrives.
extern volatile sig_atomic_t reply_signal;

void on_reply_signal(int signal_number);

// Blocks SIGUSR1, SIGUSR2 and SIGIO and installs on_reply_signal for them.
void prepare_reply_signals();

// Suspends with every signal unblocked until a reply has arrived; returns
// its number.
int wait_for_reply();

// The exit status that the reply SIGNAL_NUMBER to a request of CODE means.
int exit_status_for_reply(request_code code, int signal_number);

// Waits for the reply to a request of CODE and returns the exit status it
// means, after printing "Error\n" when a `provide` request failed.
int receive_reply(request_code code);

// A call that may take long (a tune that waits for the demodulator to settle), made from the
// user-interface thread without freezing its windows: the call runs on a worker thread while this
// thread keeps painting and runs what other threads post to it (a presented picture, a queued
// call). Timer procedures and user input wait until the call has returned and then run as they
// would behind a call that held the thread: none of them runs inside it, so the caller's state is
// not changed under it. So do the power notices (a suspend would tear down the graph the call is
// working on). A call that ends within a few milliseconds never lets anything run.
//
// Called on any other thread, with no application or under a virtual clock (tests), the call
// simply runs.
#pragma once

#include <functional>

namespace ui {

void callKeepingWindowsPainted(const std::function<void()>& call);

// A point between two long pieces of work on the user-interface thread: the windows paint and
// what other threads posted runs, while timers and input keep waiting, as they would have waited
// had the pieces run as one. Does nothing on any other thread or with no application.
void keepWindowsPainted();

namespace detail {
// Delivers a notice that must not run inside a held call (a power broadcast): at once when no
// call holds the user-interface thread, else from the event loop once the last one has returned,
// in the order the notices came. User-interface thread only.
void deliverOutsideHeldCalls(std::function<void()> notice);
}  // namespace detail

}  // namespace ui

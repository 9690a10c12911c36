#pragma once
// Variable exchange: opens and closes the whole stack, queues board writes and reads, and
// runs AppPoll, the 10 ms poll function.
#include <cstdint>

void AppPoll();

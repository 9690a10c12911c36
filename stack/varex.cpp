#include "stack/varex.h"

void AppPoll() {}

// The brisko program: the test tool's one window.
#include "app/brisko_app.h"

int main(int argc, char** argv)
{
    return BriskoMain(argc, argv);
}

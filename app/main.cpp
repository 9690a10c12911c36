// The brisko program: the test tool's one window. It takes no arguments and keeps no settings.
#include "app/brisko_app.h"

int main(int argc, char** argv)
{
    CBriskoApp app(argc, argv);
    app.InitInstance();
    return 0;
}

/*
 * Hands the command line to InitInstance and returns its exit status.
 */
#include "app/CPatchwellApp.h"

int main(int argc, char** argv)
{
    patchwell::CPatchwellApp app;
    return app.InitInstance(argc, argv);
}

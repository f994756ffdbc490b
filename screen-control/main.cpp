// The krelvo-ulmora-screen-control program: the helper's logic over the Linux platform layer.
#include "screen-control.h"

int main(int argc, char** argv)
{
    startPlatform();
    return screenControlMain(argc, argv);
}

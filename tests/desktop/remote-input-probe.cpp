// Holds the left button pressed at a point through a remote-desktop session of its own, for
// tests that end it abruptly: remote-input-probe X Y prints "pressed" once it holds the button,
// then waits to be killed.
#include "remote-input.h"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return fprintf(stderr, "usage: remote-input-probe X Y\n"), 2;
    RemoteInput input;
    std::string error;
    if (!input.open("", error) || !input.moveTo(atof(argv[1]), atof(argv[2]), error) ||
        !input.button(BTN_LEFT, true, error))
        return fprintf(stderr, "remote-input-probe: %s\n", error.c_str()), 1;
    printf("pressed\n");
    fflush(stdout);
    for (;;)
        pause();
}

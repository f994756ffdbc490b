// Opens the Xvfb keyboard and mouse by name and plays key presses and motion through them.
#include "person.h"

#include <X11/extensions/XTest.h>

#include <cstring>

Person::Person(const std::string& display)
{
    dpy = XOpenDisplay(display.c_str());
    int n = 0;
    XDeviceInfo* list = dpy ? XListInputDevices(dpy, &n) : nullptr;
    for (int i = 0; i < n; i++) {
        if (!strcmp(list[i].name, "Xvfb keyboard"))
            keyboard = XOpenDevice(dpy, list[i].id);
        if (!strcmp(list[i].name, "Xvfb mouse"))
            mouse = XOpenDevice(dpy, list[i].id);
    }
    if (list)
        XFreeDeviceList(list);
}

Person::~Person()
{
    for (XDevice* device : {keyboard, mouse})
        if (device)
            XCloseDevice(dpy, device);
    if (dpy)
        XCloseDisplay(dpy);
}

void Person::pressKey(int keycode)
{
    XTestFakeDeviceKeyEvent(dpy, keyboard, unsigned(keycode), True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(dpy, keyboard, unsigned(keycode), False, nullptr, 0, CurrentTime);
    XSync(dpy, False);
}

void Person::moveBy(int dx, int dy)
{
    int axes[2] = {dx, dy};
    XTestFakeDeviceMotionEvent(dpy, mouse, True, 0, axes, 2, CurrentTime);
    XSync(dpy, False);
}

// The person at the computer, played through the X server's own keyboard and mouse devices (not
// XTest's core devices), so that the helper sees input it did not post itself.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>

struct Person {
    Display* dpy = nullptr;
    XDevice* keyboard = nullptr;  // null when the server has no such device
    XDevice* mouse = nullptr;
    explicit Person(const std::string& display);
    ~Person();
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;
    void pressKey(int keycode);   // press and release
    void moveBy(int dx, int dy);  // relative pointer motion
};

// The two waiting shapes of the install run. A poll is one tick, the focus guard, then the
// test; an attempt is the guard, the test, then one tick when the test failed. (pollUntil is
// not named poll: that is the system call's name.)
#pragma once

#include "setup.h"

template <class Test>
bool pollUntil(int limit, Test test)
{
    for (int i = 0; i < limit; i++) {
        tick();
        failUnlessFocused();
        if (test())
            return true;
    }
    return false;
}

template <class Test>
bool attempt(int limit, Test test)
{
    for (int i = 0; i < limit; i++) {
        failUnlessFocused();
        if (test())
            return true;
        tick();
    }
    return false;
}

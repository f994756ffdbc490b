// The fake desktop's own promises, which the later scenarios rely on: what happens during a
// sleeping handler, asynchronous capture outcomes, hooks between two logged steps, posted events
// seen by the taps with their tag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake-screen.h"
#include "screen-control.h"

using testing::ElementsAre;

static Happening onMainThread(std::function<void()> work)
{
    return [work](FakeScreen& w) { w.mainQueue.push_back(work); };
}

TEST(FakeDesktop, EndOfInputEndsTheProcessInsideASleep)
{
    FakeScreen& w = editorWorld();
    w.at(0.1, onMainThread([] { sleepFor(1.0); }));
    w.at(0.5, endOfInput());
    FakeRun run = serve(w, "com.example.editor", 3.0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NEAR(run.endedAt, 0.5, 1e-9);
}

TEST(FakeDesktop, ObservedEventsWaitForTheSleepingHandlerButTheWorldChangesAtOnce)
{
    FakeScreen& w = editorWorld();
    w.at(0.05, send(R"({"cmd":"watch","on":true})"
                    "\n"));
    w.at(0.6, onMainThread([] {
             sleepFor(1.0);
             EXPECT_EQ(frontmostPid(), 0);  // changed at 1.0, during the sleep
         }));
    w.at(0.8, personMovesMouse({9, 9}));
    w.at(1.0, bringToFront(0));
    FakeRun run = serve(w, "com.example.editor", 2.0);
    ASSERT_EQ(run.output.size(), 4u);
    EXPECT_EQ(J(run.output[3].text), J(R"({"event":"stop","reason":"user_input"})"));
    EXPECT_NEAR(run.output[3].at, 1.6, 1e-9);  // when the handler returned
    EXPECT_THAT(stepTexts(w), ElementsAre("wait 1"));
}

TEST(FakeDesktop, CaptureStepsDeliverFailOrNeverComplete)
{
    FakeScreen& w = editorWorld();
    w.windows = {window(500, {100, 100, 640, 480})};
    w.pixels.kind = CaptureOutcome::Fail;
    std::vector<std::string> seen;
    w.at(0.1, onMainThread([&seen] {
             queryCaptureContent([&seen](const CaptureContent* c) {
                 seen.push_back(c ? "content " + std::to_string(c->displays.size()) + " display, app " +
                                        std::to_string(c->appPids.at(0))
                                  : "no content");
                 capturePixels({1, {0, 0, 1920, 1080}, 1280, 720, 500},
                               [&seen](const Pixels* p) { seen.push_back(p ? "pixels" : "no pixels"); });
             });
         }));
    w.at(0.3, [](FakeScreen& world) { world.content.kind = CaptureOutcome::Never; });
    w.at(0.3, onMainThread([&seen] {
             queryCaptureContent([&seen](const CaptureContent*) { seen.push_back("late content"); });
         }));
    serve(w, "com.example.editor", 2.0);
    EXPECT_THAT(seen, ElementsAre("content 1 display, app 500", "no pixels"));
    EXPECT_THAT(stepTexts(w), ElementsAre("capture content", "capture display 1 src 0,0 1920x1080 -> 1280x720 pid 500",
                                          "capture content"));
}

TEST(FakeDesktop, AHookChangesTheWorldBetweenTwoSteps)
{
    FakeScreen& w = editorWorld();
    w.afterSteps(2, bringToFront(600));
    std::vector<pid_t> fronts;
    w.at(0.1, onMainThread([&fronts] {
             for (int i = 0; i < 3; i++) {
                 postKey({0, true, 0, OwnEventTag, u"a"});
                 fronts.push_back(frontmostPid());
             }
         }));
    serve(w, "com.example.editor", 0.15);
    EXPECT_THAT(fronts, ElementsAre(500, 600, 600));
    EXPECT_THAT(stepTexts(w),
                ElementsAre("key 0 down f0 own units=1", "key 0 down f0 own units=1", "key 0 down f0 own units=1"));
}

TEST(FakeDesktop, PostedEventsReachTheTapsWithTheirTagAndMoveThePointer)
{
    FakeScreen& w = editorWorld();
    w.at(0.05, send(R"({"cmd":"watch","on":true})"
                    "\n"));
    w.at(0.6, onMainThread([] {
             postMouse({MouseMoved, {30, 40}, ButtonLeft, 0, std::nullopt, OwnEventTag});
             postMouse({LeftMouseDown, {30, 40}, ButtonLeft, 1, 0, 0});  // unmarked: looks foreign
         }));
    FakeRun run = serve(w, "com.example.editor", 1.0);
    EXPECT_EQ(pointerLocation().x, 30);
    EXPECT_THAT(stepTexts(w), ElementsAre("mouse 5 30,40 b0 c0 f- own", "mouse 1 30,40 b0 c1 f0 tag=0"));
    ASSERT_EQ(run.output.size(), 4u);
    EXPECT_EQ(J(run.output[3].text), J(R"({"event":"stop","reason":"user_input"})"));
}

// Typing benchmark on the test desktop: 4000 UTF-16 code units typed into the fixture's text field
// as the helper's keyboard action sends them (16-unit chunks, 0.012 s apart), for a Latin-1 text
// and a mixed-script text with hundreds of characters missing from the keymap. Reports the time to
// type and until the field holds the text, whether it arrived exactly, the keymap changes made and
// the CPU time the window manager and the fixture spent meanwhile; then, per keyboard layout, the
// keymap changes for text the layout can type (zero is the aim) and for the Latin-1 text.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "input-harness.h"
#include "keymap.h"
#include "linux/loop.h"
#include "platform.h"
#include "x11.h"

static const int64_t Tag = 0x4B55;

static const char* const Pieces[] = {
    "The quick brown fox jumps over the lazy dog. ",
    "Tiếng Việt: Chúng tôi đang kiểm tra việc nhập văn bản có dấu trên máy tính. ",
    "Русский: Съешь же ещё этих мягких французских булок, да выпей чаю. ",
    "Ελληνικά: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. ",
    "中文：我们正在测试键盘输入的速度和准确性，每一个字符都必须正确地到达文本框。",
    "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈。",
    "日本語：いろはにほへと ちりぬるを わかよたれそ つねならむ。カタカナもテストします。",
    "한국어: 다람쥐 헌 쳇바퀴에 타고파. ",
    "Emoji 😀🎉🚀👍🏽❤️🌍 and symbols €£¥ “quoted” — done. ",
};

static std::u16string mixedText(size_t units)
{
    std::u16string text;
    for (size_t i = 0; text.size() < units; i++)
        text += utf16(Pieces[i % (sizeof Pieces / sizeof *Pieces)]);
    text.resize(units);
    if ((text.back() & 0xFC00) == 0xD800)
        text.back() = u'.';
    return text;
}

static std::u16string latinText(size_t units)
{
    std::u16string text;
    const std::u16string piece = u"Grüße aus Köln, señor Muñoz! Ça coûte 12,50 £ — ";
    while (text.size() < units)
        text += piece;
    text.resize(units);
    return text;
}

static std::string utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char32_t cp = s[i];
        if ((cp & 0xFC00) == 0xD800 && i + 1 < s.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

static double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

static pid_t childNamed(const std::string& name)
{
    for (const DesktopChild& c : harnessDesktop().children)
        if (c.name == name)
            return c.pid;
    return 0;
}

static size_t distinctMissing(const std::u16string& text)
{
    std::set<char16_t> units;
    for (char16_t u : text)
        if (u >= 0x100)
            units.insert(u);
    return units.size();
}

static double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static void run(const char* name, const std::u16string& text)
{
    clearNameField(Tag);
    pid_t wm = childNamed("openbox"), app = harnessDesktop().fixturePid;
    double wmBefore = cpuSeconds(wm), appBefore = cpuSeconds(app);
    x11::TypingCounts before = x11::typingCounts();
    auto start = std::chrono::steady_clock::now();
    typeLikeTheHelper(text, Tag);
    double typed = seconds(start);
    std::string expected = utf8(text), got = waitForNameText(expected, 60);
    double arrived = seconds(start);
    x11::TypingCounts after = x11::typingCounts();
    printf("%-10s %5zu units %4zu distinct non-Latin-1 units: typed %6.2f s, in the field %6.2f s, %s; "
           "keymap changes %3u, characters bound %4u, waited %5.2f s; CPU openbox %5.2f s, fixture %5.2f s\n",
           name, text.size(), distinctMissing(text), typed, arrived, got == expected ? "exact" : "WRONG",
           after.keymapChanges - before.keymapChanges, after.charactersBound - before.charactersBound,
           after.secondsWaited - before.secondsWaited, cpuSeconds(wm) - wmBefore, cpuSeconds(app) - appBefore);
    fflush(stdout);
    usleep(800000);  // the keys borrowed go back; the window manager goes idle
}

// Text each layout types with its own keys.
static const struct {
    const char* layout;
    const char* native;
} Layouts[] = {
    {"us", "The quick brown fox jumps over the lazy dog: 0123456789 ~`!@#$%^&*()_+-=[]{}|;:'\",.<>/? "},
    {"de", "Grüße aus Köln! Straße, Äpfel, Öl, Übung: @€{}[]\\|~µ²³°§ qwertz 0123456789 ?=)(/&%$\"! "},
    {"fr", "àéèçù ²&\"'(-_)= azerty 0123456789 €@#{[|\\]} µ*ù%!:;,?./§ Voilà déjà ça. "},
};

static std::u16string repeated(const char* piece, size_t units)
{
    std::u16string text;
    while (text.size() < units)
        text += utf16(piece);
    text.resize(units);
    return text;
}

static bool setLayout(const char* layout)
{
    pid_t pid =
        launchOnDesktop(harnessDesktop(), "setxkbmap",
                        {"setxkbmap", "-display", harnessDesktop().display, "-option", "", "-layout", layout}, {}, "-");
    int status = -1;
    bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    waitForWindowManagerIdle(20);
    return ok;
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 2;
    std::string why;
    if (!startInputHarness(why)) {
        fprintf(stderr, "typing-bench: %s\n", why.c_str());
        return 1;
    }
    onLoop([] {
        // The fixture's name field, the first row under the menu bar.
        std::vector<x11::WindowEntry> list;
        x11::windowList(mainConnection(), list);
        for (const auto& w : list)
            if (w.ownerPid == harnessDesktop().fixturePid && w.layer == 0) {
                MouseEvent e;
                e.at = {w.bounds.x + w.bounds.w - 60, w.bounds.y + w.bounds.h - 360 + 40};
                e.userData = Tag;
                postMouse(e);
                e.type = LeftMouseDown;
                postMouse(e);
                e.type = LeftMouseUp;
                postMouse(e);
                break;
            }
    });
    usleep(300000);
    for (int i = 0; i < runs; i++) {
        run("latin-1", latinText(4000));
        run("mixed", mixedText(4000));
    }
    for (const auto& l : Layouts) {
        if (!setLayout(l.layout))
            continue;
        run((std::string(l.layout) + " own").c_str(), repeated(l.native, 1000));
        run((std::string(l.layout) + " latin").c_str(), latinText(1000));
    }
    setLayout("us");
    stopInputHarness();
    return 0;
}

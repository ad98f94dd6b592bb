// How quickly Esc stops a run: the real module in the stand-in host, with the
// stand-in console's input buffer as the host's console. For each case and
// family the command runs for good (it never reads and never ends); Esc is
// pressed once the notice is up, and two times are taken from the press:
//   seen      the Esc press has left the console's input (the module took it);
//   returned  OpenPlugin has returned.
// Cases: "wait", no block, the run waiting for the command; "feed", a 50 MB
// block the command never reads, the feed waiting in a write.
//
// Esc is pressed into the stand-in console and the module's thread polls it,
// so "seen" includes up to one poll interval (50 ms).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/far_host.h"
#include "host/syscall_hooks.h"
#include "tools/bench/bench_host.h"
#include "tools/bench/bench_util.h"

namespace {

double Ms() { return 1000 * Now(); }

bool EscapeWaits() {
  for (const INPUT_RECORD& r : farhost::ConsoleInput())
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE &&
        r.Event.KeyEvent.bKeyDown)
      return true;
  return false;
}

struct Job {
  farhost::Host* host;
  static DWORD WINAPI Main(void* p) {
    static_cast<Job*>(p)->host->OpenPlugin(OPEN_EDITOR, 0);
    return 0;
  }
};

struct Timing {
  bool ok = false;
  double seen = 0, returned = 0;
  std::string why;
};

Timing StopOnce(bool feed, farhost::Family family) {
  Timing t;
  farhost::Host host;
  if (!LoadForFamily(host, family)) {
    t.why = "cannot load the module: " + host.lastError;
    return t;
  }
  host.editor.record = false;
  if (feed) {
    std::string text, line(58, 'v');
    const int lines = 50 * 1024 * 1024 / 60;
    text.reserve(static_cast<size_t>(lines) * 60 + 8);
    for (int i = 0; i < lines; i++) text += line + "\r\n";
    text += "tail";
    host.editor.SetTextFromString(text);
    host.editor.MarkStream(0, 0, lines, 0);
  } else {
    host.editor.SetTextFromString("one\r\ntwo");
  }

  // Esc comes once the notice is up; a feed that waits in its first write
  // shows none, and gets Esc 1.5 s after the start instead.
  HANDLE noticed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  host.onNotice = [noticed](const farhost::MessageShowing&) { SetEvent(noticed); };
  farhost::DialogAnswer answer;
  answer.command = "\"" + ExeFolder() + "\\vfilter.exe\" sleep 120000";
  host.answers.push_back(answer);
  Job job{&host};
  HANDLE thread = CreateThread(nullptr, 0, &Job::Main, &job, 0, nullptr);
  if (WaitForSingleObject(noticed, feed ? 1500 : 30000) != WAIT_OBJECT_0 && !feed) {
    t.why = "no notice within 30 s";
  } else {
    Sleep(200);
    double pressed = Ms();
    farhost::PushKey(VK_ESCAPE, 27, true);
    farhost::PushKey(VK_ESCAPE, 27, false);
    while (EscapeWaits() && Ms() - pressed < 30000) Sleep(1);
    t.seen = Ms() - pressed;
    if (WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0) {
      t.returned = Ms() - pressed;
      t.ok = !EscapeWaits();
      if (!t.ok) t.why = "Esc was not taken";
    } else {
      t.why = "the run did not end within 30 s of Esc";
    }
  }
  if (!t.ok && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    printf("stop timing: %s; giving up\n", t.why.c_str());
    fflush(stdout);
    ExitProcess(1);  // a run cannot be ended from outside
  }
  CloseHandle(thread);
  CloseHandle(noticed);
  UnloadForFamily(host);
  return t;
}

}  // namespace

// Prints the table; false when a goal was missed.
bool StopTimingTable(int reps) {
  printf("\nstop timing: Esc pressed while a command runs for good, best and worst of %d runs\n",
         reps);
  printf("%-6s %-6s | %9s %9s | %9s %9s | %s\n", "case", "family", "seen min", "max",
         "ret min", "max", "missed");
  HANDLE console = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, console);
  farhost::EmulateConsole(console);
  bool allMet = true;
  for (bool feed : {false, true}) {
    for (farhost::Family family : {farhost::Family::NT, farhost::Family::Win9x}) {
      std::vector<double> seen, returned;
      for (int k = 0; k < reps; k++) {
        Timing t = StopOnce(feed, family);
        if (!t.ok) break;
        seen.push_back(t.seen);
        returned.push_back(t.returned);
      }
      const char* name = feed ? "feed" : "wait";
      const char* fam = family == farhost::Family::NT ? "NT" : "9x";
      if (seen.empty()) {
        printf("%-6s %-6s | FAILED\n", name, fam);
        allMet = false;
        continue;
      }
      double seenMax = *std::max_element(seen.begin(), seen.end());
      double returnedMax = *std::max_element(returned.begin(), returned.end());
      std::string missed;
      if (seenMax > 300) missed += " seen";
      if (returnedMax > 1000) missed += " returned";
      allMet = allMet && missed.empty();
      printf("%-6s %-6s | %9.1f %9.1f | %9.1f %9.1f |%s\n", name, fam,
             *std::min_element(seen.begin(), seen.end()), seenMax,
             *std::min_element(returned.begin(), returned.end()), returnedMax, missed.c_str());
      fflush(stdout);
    }
  }
  farhost::EmulateConsole(nullptr);
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(console);
  printf("times in ms from the Esc press: seen = taken from the console's input (goal <= 300),\n"
         "ret = the run returned (goal <= 1000).\n%s\n",
         allMet ? "stop goals met" : "some stop goals missed");
  return allMet;
}

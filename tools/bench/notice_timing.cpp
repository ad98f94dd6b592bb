// When the notice first appears while the feed waits in a write: the real
// module in the stand-in host, a block fed to a command that works 3 s
// before it reads. Blocks of 60 lines (they fit the pipe: the feed ends and
// the run waits), 200 and 20,000 lines (the feed waits in a write until the
// command reads). Times from the OpenPlugin call; goal: the first notice one
// second after the start, and one each second after it.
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

struct NoticeRun {
  double first = -1;  // ms from the start to the first notice; -1: none
  size_t count = 0;
  double total = 0;   // ms the run took
};

NoticeRun RunOnce(int lines, farhost::Family family) {
  NoticeRun r;
  farhost::Host host;
  if (!LoadForFamily(host, family)) return r;
  host.editor.record = false;
  std::string text;
  for (int i = 0; i < lines; i++) text += "line " + std::to_string(i) + " of the block\r\n";
  text += "after";
  host.editor.SetTextFromString(text);
  host.editor.MarkStream(0, 0, lines, 0);
  farhost::DialogAnswer answer;
  answer.command = "\"" + ExeFolder() + "\\vfilter.exe\" sleep 3000 cat";
  host.answers.push_back(answer);
  double start = 1000 * Now();
  host.onNotice = [&r, start](const farhost::MessageShowing&) {
    if (r.first < 0) r.first = 1000 * Now() - start;
  };
  host.OpenPlugin(OPEN_EDITOR, 0);
  r.total = 1000 * Now() - start;
  r.count = host.notices.size();
  UnloadForFamily(host);
  return r;
}

}  // namespace

// Prints the table; false when a goal was missed.
bool NoticeTimingTable(int reps) {
  printf("\nnotice timing: a command busy 3 s before it reads, best and worst of %d runs\n", reps);
  printf("%-8s %-6s | %9s %9s | %7s | %s\n", "block", "family", "1st min", "max", "shown",
         "missed");
  bool allMet = true;
  for (int lines : {60, 200, 20000}) {
    for (farhost::Family family : {farhost::Family::NT, farhost::Family::Win9x}) {
      std::vector<double> first;
      size_t fewest = SIZE_MAX;
      for (int k = 0; k < reps; k++) {
        NoticeRun r = RunOnce(lines, family);
        first.push_back(r.first);
        fewest = std::min(fewest, r.count);
      }
      double lo = *std::min_element(first.begin(), first.end());
      double hi = *std::max_element(first.begin(), first.end());
      std::string missed;
      if (lo < 1000 || hi > 1300) missed += " first";
      if (fewest < 2) missed += " shown";
      allMet = allMet && missed.empty();
      printf("%-8s %-6s | %9.1f %9.1f | %7zu |%s\n", (std::to_string(lines) + " ln").c_str(),
             family == farhost::Family::NT ? "NT" : "9x", lo, hi, fewest, missed.c_str());
      fflush(stdout);
    }
  }
  printf("1st = ms from the start to the first notice (goal 1000 to 1300; -1: none), shown =\n"
         "the fewest notices in a run (goal >= 2: at 1 and 2 s at least).\n%s\n",
         allMet ? "notice goals met" : "some notice goals missed");
  return allMet;
}

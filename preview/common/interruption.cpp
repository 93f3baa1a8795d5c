#include "preview/common/interruption.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "preview/common/messages.h"

namespace preview {

namespace {

// Set by the handler on whichever thread takes the signal, read on others:
// atomic loads and stores, which are also safe in a handler.
volatile int interruption = 0;
void (*discardRun)() = nullptr;

const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The watched signals the program was started with ignored (nohup, a
// background job of a shell without job control): they stay ignored.
bool ignoredAtStart[std::size(watchedSignals)];
bool lookedAtStart = false;

void OnSignal(int signal) { __atomic_store_n(&interruption, signal, __ATOMIC_SEQ_CST); }

}  // namespace

void WatchForInterruption() {
  if (!lookedAtStart) {
    for (size_t i = 0; i < std::size(watchedSignals); ++i) {
      struct sigaction was;
      ignoredAtStart[i] =
          sigaction(watchedSignals[i], nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    }
    lookedAtStart = true;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_flags = 0;  // no SA_RESTART: a blocking call ends with EINTR
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(watchedSignals); ++i)
    if (!ignoredAtStart[i]) sigaction(watchedSignals[i], &action, nullptr);
  // A stream whose reader has gone fails its write with EPIPE and a message.
  std::signal(SIGPIPE, SIG_IGN);
}

void StopWatchingForInterruption() {
  if (!lookedAtStart) return;
  for (size_t i = 0; i < std::size(watchedSignals); ++i)
    std::signal(watchedSignals[i], ignoredAtStart[i] ? SIG_IGN : SIG_DFL);
  __atomic_store_n(&interruption, 0, __ATOMIC_SEQ_CST);
}

int Interruption() { return __atomic_load_n(&interruption, __ATOMIC_SEQ_CST); }

const volatile int* InterruptionFlag() { return &interruption; }

void WhenInterrupted(void (*discard)()) { discardRun = discard; }

void EndInterrupted() {
  if (discardRun) discardRun();
  const int signal = Interruption() ? Interruption() : SIGINT;
  Say(std::string("interrupted (") + strsignal(signal) + "); nothing was written");
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  sigset_t watched;
  sigemptyset(&watched);
  for (int watchedSignal : watchedSignals) sigaddset(&watched, watchedSignal);
  pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace preview

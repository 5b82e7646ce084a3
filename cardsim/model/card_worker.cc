// The card's engines: threads that carry commands out, take the command's
// service time and publish the answer to the handle that asked; and the steps
// a command shares with the one answered in the thread that wrote it.
#include <sys/prctl.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "zolt_cardsim/model/card.h"
#include "zolt_cardsim/model/commands.h"

namespace zolt::cardsim {

namespace {

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// A thread's first SM4 command costs far more than the next (its cipher
// context, its buffers' pages). Each engine pays that at start, so that one
// that sat idle while others took the work is as quick as they are, and
// commands are not answered out of order for it.
void warm_up(Bytes* request, Bytes* answer) {
  request->assign(ZOLT_FRAME_MAX_LEN - 16, 0);
  store_le32(*request, ZOLT_FRAME_CMD_WORD_OFFSET, ZOLT_WORD_CTR_KEY_IN_BODY);
  store_le32(*request, ZOLT_FRAME_BODY_LEN_OFFSET, static_cast<std::uint32_t>(request->size() - ZOLT_FRAME_HEADER_LEN));
  answer_sm4_ecb(*request, {}, ZOLT_CTR_KEY_IN_BODY_HEADER, answer);
  request->clear();
  answer->clear();
}

}  // namespace

// An engine looking for work (without sleeping) takes a job without being
// woken, so a write need not wake one unless more jobs wait than engines look.
void Card::hand_over(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(jobs_mu_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    wake = static_cast<std::size_t>(looking_) < jobs_.size();
  }
  if (wake) work_cv_.notify_one();
}

// Looks for a job until engine_spin_us after `idle_since`, then sleeps until
// one comes. An engine counted in looking_ takes the lock again before it
// sleeps, so a job pushed meanwhile is never missed. False: the card stops.
bool Card::next_job(Job* job, Clock::time_point idle_since) {
  const auto look_until = idle_since + std::chrono::microseconds(initial_.engine_spin_us);
  std::unique_lock lock(jobs_mu_);
  bool looking = initial_.engine_spin_us > 0 && start_spin();
  if (looking) ++looking_;
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed) || !jobs_.empty()) break;
    if (looking && Clock::now() < look_until) {
      lock.unlock();
      while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_relaxed) &&
             Clock::now() < look_until)
        pause_a_moment();
      lock.lock();
      continue;
    }
    if (looking) --looking_, looking = false, end_spin();
    work_cv_.wait(lock, [this] { return stopping_.load(std::memory_order_relaxed) || !jobs_.empty(); });
  }
  if (looking) --looking_, end_spin();
  if (stopping_.load(std::memory_order_relaxed)) return false;
  *job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.store(jobs_.size(), std::memory_order_release);
  return true;
}

void Card::work(std::latch* warm) {
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // service times are tens of microseconds
  Bytes request, answer;            // reused from one command to the next
  request.reserve(ZOLT_FRAME_MAX_LEN);
  answer.reserve(ZOLT_FRAME_MAX_LEN);
  warm_up(&request, &answer);
  warm->count_down();
  for (auto idle_since = Clock::now();; idle_since = Clock::now()) {
    Job job;
    if (!next_job(&job, idle_since)) return;
    bool current = false;
    {
      // The frame is taken by swapping buffers, so the channel keeps this
      // engine's buffer for its next command.
      std::lock_guard lock(job.ch->mu);
      current = job.ch->info.open && job.ch->generation == job.generation;
      if (current) request.swap(job.ch->request);
    }
    // A command replaced, reset or closed meanwhile still keeps the engine
    // busy for its service time; there is just no answer to compute.
    if (current) carry_out(job.kind, request, job.key, &answer);
    // From the write, as on a card, so that commands written one after another
    // are answered in that order whichever engine took each.
    wait_service(job.taken, job.service_us);
    std::lock_guard lock(job.ch->mu);
    Channel& ch = *job.ch;
    if (!ch.info.open || ch.generation != job.generation) continue;  // reset, replaced or closed meanwhile
    ch.answer.swap(answer);
    finish(ch, job.answer_fault);
  }
}

std::uint32_t Card::service_us(ByteView frame) const {
  if (coded_services_.load(std::memory_order_relaxed) > 0) {
    const std::uint32_t own = service_by_code_[zolt_word_code(command_word(frame))].load(std::memory_order_relaxed);
    if (own != kNoOwnService) return own;
  }
  return service_us_.load(std::memory_order_relaxed);
}

bool Card::start_spin() {
  int n = spinning_.load(std::memory_order_relaxed);
  do {
    if (n >= initial_.spin_engines) return false;
  } while (!spinning_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

// Sleeping a short time oversleeps by far more than the time itself, so a
// short service time is spun on the clock, where an engine may spin; a sleep
// ends early when the card stops.
void Card::wait_service(Clock::time_point started, std::uint32_t us) {
  if (us == 0) return;
  const auto until = started + std::chrono::microseconds(us);
  if (us <= initial_.spin_us && start_spin()) {
    while (Clock::now() < until && !stopping_.load(std::memory_order_relaxed)) pause_a_moment();
    return end_spin();
  }
  std::unique_lock lock(stop_mu_);
  stop_cv_.wait_until(lock, until, [this] { return stopping_.load(std::memory_order_relaxed); });
}

// Runs without the channel's answer being visible to a read.
void Card::carry_out(JobKind kind, ByteView frame, const StoredKey& key, Bytes* out) {
  switch (kind) {
    case JobKind::kSm4StoredKey:
      if (!well_formed(frame) || key.size == 0) return answer_status(frame, cardops::CARD_FRAME_LEN, out);
      if (key.size != key.bytes.size()) return answer_status(frame, cardops::CARD_KEY_LEN, out);
      return answer_sm4_ecb(frame, key.bytes, ZOLT_CTR_STORED_KEY_HEADER, out);
    case JobKind::kProbe: {
      if (!well_formed(frame) || frame.size() < ZOLT_PROBE_KEY_INDEX_OFFSET + 4)
        return answer_status(frame, cardops::CARD_FRAME_LEN, out);
      KeyRef ref{static_cast<int>(load_be32(frame, ZOLT_PROBE_KEY_TYPE_OFFSET)),
                 static_cast<int>(load_be32(frame, ZOLT_PROBE_KEY_INDEX_OFFSET))};
      return answer_status(frame, load_key(ref) ? cardops::CARD_OK : cardops::CARD_NO_KEY, out);
    }
    case JobKind::kPlain: break;
  }
  answer_plain(frame, out);
}

// The answer is in ch.answer: make it readable (or withhold it) and free the slot.
void Card::finish(Channel& ch, const std::optional<Fault>& fault) {
  ch.state = Channel::State::kReady;
  ch.delayed = false;
  if (fault) {
    switch (fault->mode) {
      case AnswerMode::kDelay:
        ch.ready_at = Clock::now() + std::chrono::microseconds(fault->value);
        ch.delayed = true;
        break;
      case AnswerMode::kStatus:
        store_le32(ch.answer, ZOLT_FRAME_STATUS_OFFSET, static_cast<std::uint32_t>(fault->value));
        break;
      case AnswerMode::kCut: ch.answer.resize(std::min<std::size_t>(ch.answer.size(), fault->value)); break;
      case AnswerMode::kNever: ch.state = Channel::State::kWithheld; return;  // keeps its queue slot
    }
  }
  ch.holds_slot = false;
  free_slot();
}

}  // namespace zolt::cardsim

// The card's engines: worker threads that carry commands out, take the
// command's service time and publish the answer to the handle that asked.
#include "card.h"

#include <sys/prctl.h>

#include "commands.h"

namespace zolt::cardsim {

void Card::work() {
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // service times are tens of microseconds
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const auto service = std::chrono::microseconds(service_us(job.frame));
    lock.unlock();
    const auto started = Clock::now();
    Bytes answer = carry_out(job);
    std::this_thread::sleep_until(started + service);
    lock.lock();
    publish(job, std::move(answer));
  }
}

std::uint32_t Card::service_us(ByteView frame) {
  auto code = static_cast<std::uint16_t>(command_word(frame) & 0xFFFF);
  auto it = settings_.service_by_code.find(code);
  return it != settings_.service_by_code.end() ? it->second : settings_.service_us;
}

// Runs without the card's lock, except for loading a probed key.
Bytes Card::carry_out(const Job& job) {
  ByteView frame = job.frame;
  switch (job.kind) {
    case JobKind::kSm4StoredKey:
      if (!well_formed(frame) || job.key.empty()) return answer_status(frame, kStatusBadFrame);
      return answer_sm4_ecb(frame, job.key, kSm4StoredKeyData);
    case JobKind::kProbe: {
      if (!well_formed(frame) || frame.size() < 24) return answer_status(frame, kStatusBadFrame);
      KeyRef ref{static_cast<int>(be32(frame, 16)), static_cast<int>(be32(frame, 20))};
      auto key = keys_->find(ref.type, ref.index);
      if (!key) return answer_status(frame, kStatusNoKey);
      std::lock_guard lock(mu_);
      loaded_[ref] = key->secret;
      return answer_status(frame, kStatusOk);
    }
    case JobKind::kPlain:
      break;
  }
  return answer_plain(frame);
}

void Card::publish(const Job& job, Bytes answer) {
  auto it = channels_.find(job.handle);
  if (it == channels_.end()) return;
  Channel& ch = it->second;
  if (!ch.info.open || ch.generation != job.generation) return;  // reset, replaced or closed meanwhile
  ch.answer = std::move(answer);
  ch.ready_at = Clock::now();
  ch.state = State::kReady;
  if (const auto& f = job.answer_fault) {
    switch (f->mode) {
      case AnswerMode::kDelay: ch.ready_at += std::chrono::microseconds(f->value); break;
      case AnswerMode::kStatus: put_le32(ch.answer, ZOLT_FRAME_STATUS_OFFSET, static_cast<std::uint32_t>(f->value)); break;
      case AnswerMode::kCut: ch.answer.resize(std::min<std::size_t>(ch.answer.size(), f->value)); break;
      case AnswerMode::kNever: ch.state = State::kWithheld; return;  // keeps its queue slot
    }
  }
  ch.holds_slot = false;
  --in_service_;
}

}  // namespace zolt::cardsim

/*
 * Turns a batch's running totals into progress text, through one meter per destination. The first
 * Update creates the meters, so a Pause or Resume before it only changes the flag that Update then
 * applies. Times are passed in by the caller and must share one clock, since they are subtracted
 * from each other.
 */
#include "organizer/batchmeter.h"

#include "organizer/catalogue.h"

#include <chrono>

namespace lumbrel {

double TBatchMeter::Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TBatchMeter::Update(const TBatchBytes& bytes, double now) {
    const bool first = !main_;
    if (first) {
        main_.emplace(bytes.TotalBytes, bytes.TotalFiles, now);
        if (bytes.HasBackup) backup_.emplace(bytes.TotalBytes, bytes.TotalFiles, now);
        // A pause asked before the first report holds from when it was asked.
        if (paused_) {
            main_->Pause(pausedAt_);
            if (backup_) backup_->Pause(pausedAt_);
        }
    }
    // The batch reports running totals; the meters count what is new.
    main_->Add(bytes.BytesDone - main_->BytesDone(), bytes.FilesDone - main_->FilesDone(), now);
    if (backup_)
        backup_->Add(bytes.BackupBytesDone - backup_->BytesDone(),
                     bytes.BackupFilesDone - backup_->FilesDone(), now);
    // Judged by the main destination's files alone; with a total of zero it holds at every report.
    const bool last = bytes.FilesDone >= bytes.TotalFiles;
    // A report held back here is already counted: after a text at 10.0 s, one at 10.2 s returns
    // false, one at 10.25 s true.
    if (!first && !last && now - shownAt_ < kShowEverySeconds) return false;
    shownAt_ = now;
    return true;
}

void TBatchMeter::Pause(double now) {
    paused_ = true;
    pausedAt_ = now;
    if (main_) main_->Pause(now);
    if (backup_) backup_->Pause(now);
}

void TBatchMeter::Resume(double now) {
    paused_ = false;
    if (main_) main_->Resume(now);
    if (backup_) backup_->Resume(now);
}

std::string TBatchMeter::Text(double now) const {
    if (!main_) return {};
    if (!backup_) return main_->Text(now);
    return lumbrel::Text(TText::TransferBothDestinations, {main_->Text(now), backup_->Text(now)});
}

} // namespace lumbrel

// A batch's progress as a front end shows it: the bytes and files done of
// each destination, its speed and time left, told at most a few times a
// second, with the time paused left out.
#pragma once

#include "organizer/batch.h"
#include "organizer/transfertext.h"

#include <optional>
#include <string>

namespace lumbrel {

class TBatchMeter {
public:
    // Shortest time between two texts shown while the batch runs.
    static constexpr double kShowEverySeconds = 0.25;

    // The front ends' clock: seconds of the system's steady clock.
    static double Now();

    // The batch's report, at now (seconds from any origin); true when it is
    // time to show Text again (the first report, the last, or after
    // kShowEverySeconds).
    bool Update(const TBatchBytes& bytes, double now);
    void Pause(double now);
    void Resume(double now);
    bool Started() const { return main_.has_value(); }
    // "1,2 GB de 3,1 GB · 120 de 300 archivos · 12,5 MB/s · quedan 3 min",
    // each destination named when there is a backup; empty before the first
    // report.
    std::string Text(double now) const;

private:
    std::optional<TTransferMeter> main_, backup_;
    bool paused_ = false;
    double pausedAt_ = 0;
    double shownAt_ = 0;
};

} // namespace lumbrel

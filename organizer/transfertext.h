// What a long copy tells while it runs and before it starts: sizes, speed,
// time left and the room of a destination, in the user's words ("41,2 GB",
// "12,5 MB/s", "quedan 3 min").
#pragma once

#include <cstdint>
#include <string>

namespace lumbrel {

// Bytes in the largest unit that keeps a digit before the comma, one decimal
// above bytes: "512 B", "3,1 MB", "41,2 GB" (units of 1024).
std::string SizeText(int64_t bytes);
// "12,5 MB/s"; a rate below zero reads as none.
std::string RateText(double bytesPerSecond);
// "quedan 45 s", "queda 1 min", "quedan 3 min", "quedan 2 h 05 min".
std::string TimeLeftText(int64_t seconds);
// "Destino: 41,2 GB libres; se necesitan 3,1 GB".
std::string RoomText(const std::string& caption, int64_t freeBytes, int64_t neededBytes);

// Bytes and files done of a total over time, with the speed and the time
// left; time while paused does not count. Times in seconds from any origin.
class TTransferMeter {
public:
    // Over how much of the last work the speed is measured.
    static constexpr double kWindowSeconds = 5.0;

    TTransferMeter(int64_t totalBytes, int totalFiles, double now);
    // A file (or a block of one) done: bytes more, files more.
    void Add(int64_t bytes, int files, double now);
    void Pause(double now);
    void Resume(double now);
    bool Paused() const { return paused_; }

    int64_t BytesDone() const { return bytesDone_; }
    int64_t TotalBytes() const { return totalBytes_; }
    int FilesDone() const { return filesDone_; }
    int TotalFiles() const { return totalFiles_; }
    // Bytes per second over the last few seconds worked; 0 until measured.
    double Rate(double now) const;
    // Seconds left at that rate; below zero while unknown.
    int64_t SecondsLeft(double now) const;
    // "1,2 GB de 3,1 GB · 120 de 300 archivos · 12,5 MB/s · quedan 3 min"
    // (the rate and the time left once known).
    std::string Text(double now) const;

private:
    // Working time: now less the time spent paused.
    double Worked(double now) const;

    int64_t totalBytes_;
    int totalFiles_;
    int64_t bytesDone_ = 0;
    int filesDone_ = 0;
    double pausedTotal_ = 0;
    double pausedAt_ = 0;
    bool paused_ = false;
    // The speed's window: bytes done at a working time, restarted as it fills.
    double windowStart_;
    int64_t windowBytes_ = 0;
    double lastRate_ = 0;
};

} // namespace lumbrel

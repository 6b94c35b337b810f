// A line under a destination folder: what its disk has free and what the
// ticked items need there, in red before "Procesar" when it is too little.
#pragma once

#include <QLabel>

#include <cstdint>
#include <string>

namespace lumbrel {

namespace roomline {
constexpr char kDestino[] = "Destino";
constexpr char kCopia[] = "Copia";
} // namespace roomline

class TRoomLine : public QLabel {
public:
    TRoomLine(const char* caption, QWidget* parent);
    // Hidden without a folder; a folder that cannot be looked at says nothing.
    void Update(const std::string& folder, int64_t neededBytes);
    // Too little room was last shown.
    bool Short() const { return short_; }

private:
    const char* caption_;
    bool short_ = false;
};

} // namespace lumbrel

// A line under a destination folder: what its disk has free and what the
// ticked items need there, in red before "Procesar" when it is too little.
#pragma once

#include "organizer/catalogue.h"

#include <QLabel>

#include <cstdint>
#include <string>

namespace lumbrel {

class TRoomLine : public QLabel {
public:
    // caption names the folder in the line ("Destino", "Copia").
    TRoomLine(TText caption, QWidget* parent);
    // Hidden without a folder; a folder that cannot be looked at says nothing.
    void Update(const std::string& folder, int64_t neededBytes);
    // Too little room was last shown.
    bool Short() const { return short_; }

private:
    std::string caption_;
    bool short_ = false;
};

} // namespace lumbrel

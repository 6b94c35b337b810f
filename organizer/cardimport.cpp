#include "organizer/cardimport.h"

#include "organizer/batch.h"
#include "organizer/usertexts.h"
#include "platform/format.h"
#include "platform/unicode.h"

#include <string>
#include <unordered_set>

namespace lumbrel {

std::string BatchSummary(const TBatchResult& r) {
    // One distinct word per outcome: a picture is counted under one of them.
    std::string text =
        CountText(r.Copied, "copiada", "copiadas") + Format(" (%d con número añadido", r.Numbered);
    if (r.FilesCopied > 0)
        text += ", " + CountText(r.FilesCopied, "archivo de la cámara copiado tal cual",
                                 "archivos de la cámara copiados tal cual");
    text += "), " + CountText(r.CompanionsCopied, "acompañante copiado", "acompañantes copiados") +
            ", " +
            CountText(r.AlreadyImported, "ya importada (no copiada de nuevo)",
                      "ya importadas (no copiadas de nuevo)") +
            ", " + CountText(r.Failed, "con error", "con error");
    // Removed again: counted out of the copies.
    if (r.NotVerified > 0)
        text += ", " + CountText(r.NotVerified, "no verificada (copia borrada)",
                                 "no verificadas (copias borradas)");
    if (r.Skipped > 0)
        text += ", " + CountText(r.Skipped, "sin copiar (su nombre se ocupó mientras se copiaba)",
                                 "sin copiar (su nombre se ocupó mientras se copiaban)");
    if (r.SidecarsWritten > 0)
        text += ", " + CountText(r.SidecarsWritten, "XMP adjunto escrito", "XMP adjuntos escritos");
    return text;
}

std::string DatedByFileTimeText(const TBatchResult& r, size_t maxNames) {
    if (r.DatedByFileTime.empty()) return {};
    std::string text = CountText(static_cast<int64_t>(r.DatedByFileTime.size()),
                                 "archivo sin hora de captura legible, nombrado",
                                 "archivos sin hora de captura legible, nombrados") +
                       " por su fecha de modificación";
    size_t named = 0;
    for (const std::string& file : r.DatedByFileTime) {
        if (named++ == maxNames && maxNames > 0) {
            text += ", ...";
            break;
        }
        text += (named == 1 ? ": " : ", ") + PrintableText(file);
    }
    return text;
}

std::string FailureLines(const std::vector<TBatchFailure>& list, size_t maxLines) {
    std::string text;
    size_t shown = 0;
    for (const TBatchFailure& f : list) {
        if (shown == maxLines) {
            text += Format("y %d más\n", static_cast<int>(list.size() - shown));
            break;
        }
        // Names from a card may hold control characters.
        text += PrintableText(f.File) + ": " + PrintableText(f.Message) + "\n";
        ++shown;
    }
    return text;
}

std::string FailureList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Failures, maxLines);
}

std::string WarningList(const TBatchResult& r, size_t maxLines) {
    return FailureLines(r.Warnings, maxLines);
}

std::string FlushFailureText(const TBatchResult& r) {
    if (r.FlushFailure.empty()) return {};
    return PrintableText(r.FlushFailure) + "\n" +
           (r.Copied == 1
                ? std::string("La copia hecha no está confirmada en el disco.")
                : Format("Las %d copias hechas no están confirmadas en el disco.", r.Copied));
}

std::string LeftBehindText(const TBatchResult& r, bool dryRun, size_t maxNames) {
    if (r.LeftBehind.empty()) return {};
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    std::string names;
    size_t named = 0;
    int64_t failedLeft = 0;
    for (const std::string& file : r.LeftBehind) {
        if (failed.count(file) != 0) {
            ++failedLeft;
        } else if (named++ < maxNames) {
            // Names from a card may hold control characters.
            names += (names.empty() ? ": " : ", ") + PrintableText(file);
        }
    }
    // Failed pictures alone are told by the failure list.
    if (named == 0) return {};
    if (named > maxNames && maxNames > 0) names += ", ...";
    std::string text = std::string(dryRun ? "Quedarían" : "Quedan") + " sin copiar en el origen: " +
                       CountText(static_cast<int64_t>(r.LeftBehind.size()), "archivo", "archivos");
    if (failedLeft > 0) text += " (" + CountText(failedLeft, "con error", "con error") + ")";
    return text + names;
}

std::string LeftBehindList(const TBatchResult& r) {
    std::unordered_set<std::string> failed;
    for (const TBatchFailure& f : r.Failures)
        failed.insert(f.File);
    std::string text;
    for (const std::string& file : r.LeftBehind)
        if (failed.count(file) == 0) text += PrintableText(file) + "\n";
    return text;
}

std::string NotListedText(int notListed) {
    if (notListed <= 0) return {};
    return CountText(notListed, "archivo de la carpeta origen no está",
                     "archivos de la carpeta origen no están") +
           " en la lista";
}

} // namespace lumbrel

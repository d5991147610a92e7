/*
 * Wraps a ScanJob so that it can be used through the ScanBackend interface. Each override forwards
 * its call and arguments to the wrapped job and returns what the job returns, adding no state of
 * its own. makeScanJobBackend builds one from the reader, selection, request and volume flag, and
 * hands it back as a ScanBackend owned by the caller.
 */
#include "app/app_state.h"

namespace lazarine::app {

namespace {

class ScanJobBackend final : public ScanBackend {
public:
    ScanJobBackend(readWriteInterface* reader, const ScanSelection& selection,
                   const ScanRequest& request, bool isVolumeSelected)
        : job_(reader, selection, request, isVolumeSelected) {}

    bool prepare(Reporter& reporter) override { return job_.prepare(reporter); }
    // The topLevelReady callback goes to the job unchanged; the job decides when it calls it.
    bool run(Reporter& reporter, JobControl& control,
             const std::function<void(FileSystemParser&)>& topLevelReady) override {
        return job_.run(reporter, control, topLevelReady);
    }
    FileSystemParser* parser() override { return job_.parser(); }
    std::optional<AdvancedCandidates> searchCandidates(Reporter& reporter,
                                                       JobControl& control) override {
        return job_.searchCandidates(reporter, control);
    }
    std::unique_ptr<FileSystemParser> takeParser() override { return job_.takeParser(); }
    void adoptParser(std::unique_ptr<FileSystemParser> parser) override {
        job_.adoptParser(std::move(parser));
    }

private:
    ScanJob job_;
};

}  // namespace

// Callers keep only the ScanBackend interface, so a different backend can be put in its place.
std::unique_ptr<ScanBackend> makeScanJobBackend(readWriteInterface* reader,
                                                const ScanSelection& selection,
                                                const ScanRequest& request, bool isVolumeSelected) {
    return std::make_unique<ScanJobBackend>(reader, selection, request, isVolumeSelected);
}

}  // namespace lazarine::app

// Fuzz target: the signature-file loaders, the record decoder and the editor's byte-list
// reading, over the input bytes as a signature file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "raw/carving_engine.h"
#include "raw/signature_file.h"
#include "raw/signature_record.h"

using namespace lazarine::raw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (2u << 20))
        return 0;
    std::span<const uint8_t> bytes(data, size);
    for (SignatureFileKind kind : {SignatureFileKind::User, SignatureFileKind::Default}) {
        SignatureLoad load = loadSignatures(bytes, kind);
        if (load.refused && !load.records.empty())
            std::abort();
        myJpg engine;
        for (const SignatureRecord& r : load.records) {
            // A decoded record encodes and decodes to itself.
            auto again = decodeSignatureRecord(encodeSignatureRecord(r));
            if (!again || encodeSignatureRecord(*again) != encodeSignatureRecord(r))
                std::abort();
            std::string error;
            engine.addRecord(r, error);
            (void)extensionText(r);
            (void)categoryText(r);
        }
        if (engine.recordCount() > kMaxSignatures)
            std::abort();
    }
    std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096));
    (void)parseByteList(text);
    (void)parseNumberBox(text);
    EditorFields fields{text, text, text, text, text, false, text, text, text, text};
    std::string error;
    (void)recordFromEditor(fields, size, error);
    return 0;
}

#pragma once
// Names that carved files record about themselves: the date a photo was taken and the
// camera, the artist and title of a song, the title of a document. Offered beside the
// offset name, since a card of "597504.jpg" files says little to the one who lost them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lazarine::raw {

// How carved files are named when saved.
enum class CarveNaming {
    Offset,    // "597504.jpg"
    Metadata,  // "2021-07-14 10.22.31 Canon EOS 80D.jpg" where the file records it
};

// Bytes read from each find for its name: the first of the file, where these fields lie.
inline constexpr size_t kMetadataHeadBytes = size_t{1} << 20;

// The descriptive name (without extension) that `head`, the first bytes of a file of type
// `extension`, records; empty when it records none. Not yet made safe for a file system.
//  - JPEG, TIFF and camera raw: the Exif date taken and the camera model;
//  - MP3: the ID3 artist and title, "Artist - Title";
//  - PDF: the document title; DOCX, XLSX, PPTX, ODT and the like: the title in their
//    document properties; HTML: the page's <title>;
//  - e-mail (a message or a mailbox): the Subject: of its (first) message.
std::string metadataName(std::span<const uint8_t> head, std::string_view extension);

}  // namespace lazarine::raw

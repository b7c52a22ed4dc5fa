// Instance kinds: a PDF player or a picture-folder player. The slot, the document opener and
// the product configuration all carry these numbers.
#pragma once

namespace quirra {

enum InstanceKind : int { kKindPdf = 0, kKindFolder = 1 };

constexpr int kDocKindPdf = kKindPdf;
constexpr int kDocKindFolder = kKindFolder;

// The byte order of a kind's page pictures: PDFium draws B, G, R, A; the picture readers give
// R, G, B, A.
constexpr bool pagesInBgra(int kind) { return kind == kKindPdf; }

}  // namespace quirra

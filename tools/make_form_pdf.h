// A one-page form as office suites and PDF libraries write them: every field holds its value
// (a typed text, a ticked check box, a chosen radio button, a combo box and a list box with a
// choice), and the document asks viewers to build the fields' appearances themselves
// (/NeedAppearances true). The text and choice fields have no appearance at all; the check box
// and radio buttons carry stale, empty ones made before the values were set. A reader that
// draws only the page's own content shows empty boxes. Pages after the first, when asked for,
// hold only the page's own content. Same input, same bytes.
#pragma once

#include <string>
#include <vector>

#include "make_fixtures_pdf.h"

namespace quirra::fixtures {

// Field rectangles in points on the 400 x 300 page (origin bottom left): left, bottom, right, top.
struct FormFieldBox {
    const char* name;
    double left, bottom, right, top;
};
inline const std::vector<FormFieldBox>& formFieldBoxes() {
    static const std::vector<FormFieldBox> boxes = {
        {"text", 20, 240, 220, 270},  {"check", 20, 190, 44, 214}, {"radio-small", 20, 140, 44, 164},
        {"radio-large", 60, 140, 84, 164}, {"combo", 20, 90, 220, 116}, {"list", 240, 90, 380, 160},
    };
    return boxes;
}
inline constexpr double kFormPageWidth = 400.0;
inline constexpr double kFormPageHeight = 300.0;

inline std::string makeFormPdf(int plainPagesAfter = 0) {
    const auto& boxes = formFieldBoxes();
    auto rect = [&](size_t i) {
        const FormFieldBox& b = boxes[i];
        return "/Rect [" + detail::num(b.left) + " " + detail::num(b.bottom) + " " + detail::num(b.right) + " " +
               detail::num(b.top) + "]";
    };
    // Object numbers.
    enum {
        kCatalog = 1, kPages, kPage, kContent, kHelv, kZapf, kEmpty,
        kText, kCheck, kRadio, kRadioSmall, kRadioLarge, kCombo, kList, kCount
    };
    auto ref = [](int object) { return std::to_string(object) + " 0 R"; };
    // A grey band along the bottom: the page's own content, drawn with or without the form layer.
    const std::string content = "0.8 0.8 0.8 rg 0 0 400 40 re f\n";

    std::vector<std::string> bodies(kCount);
    bodies[kCatalog] = "<< /Type /Catalog /Pages " + ref(kPages) + " /AcroForm << /Fields [" + ref(kText) + " " +
                       ref(kCheck) + " " + ref(kRadio) + " " + ref(kCombo) + " " + ref(kList) +
                       "] /NeedAppearances true /DR << /Font << /Helv " + ref(kHelv) + " /ZaDb " + ref(kZapf) +
                       " >> >> /DA (/Helv 0 Tf 0 g) >> >>";
    std::string kids = ref(kPage);
    for (int i = 0; i < plainPagesAfter; ++i) {
        kids += " " + ref(static_cast<int>(bodies.size()));
        bodies.push_back("<< /Type /Page /Parent " + ref(kPages) + " /MediaBox [0 0 400 300] /Resources << >> /Contents " +
                         ref(kContent) + " >>");
    }
    bodies[kPages] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(plainPagesAfter + 1) + " >>";
    bodies[kPage] = "<< /Type /Page /Parent " + ref(kPages) + " /MediaBox [0 0 400 300] /Resources << >> /Contents " +
                    ref(kContent) + " /Annots [" + ref(kText) + " " + ref(kCheck) + " " + ref(kRadioSmall) + " " +
                    ref(kRadioLarge) + " " + ref(kCombo) + " " + ref(kList) + "] >>";
    bodies[kContent] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
    bodies[kHelv] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    bodies[kZapf] = "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>";
    bodies[kEmpty] = "<< /Type /XObject /Subtype /Form /BBox [0 0 24 24] /Length 0 >>\nstream\nendstream";

    const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /P " + ref(kPage) + " ";
    const std::string border = "/MK << /BC [0 0 0] ";
    bodies[kText] = "<< " + widget + "/FT /Tx /T (name) /V (Quirra 24) /DA (/Helv 16 Tf 0 0 0.6 rg) " + rect(0) +
                    " " + border + ">> >>";
    bodies[kCheck] = "<< " + widget + "/FT /Btn /T (agree) /V /Yes /AS /Yes /DA (/ZaDb 0 Tf 0 g) " + rect(1) + " " +
                     border + "/CA (4) >> /AP << /N << /Yes " + ref(kEmpty) + " /Off " + ref(kEmpty) + " >> >> >>";
    // Radio buttons: one field (no toggle to off, radio), a widget per choice.
    bodies[kRadio] = "<< /FT /Btn /Ff 49152 /T (size) /V /Large /Kids [" + ref(kRadioSmall) + " " + ref(kRadioLarge) +
                     "] /DA (/ZaDb 0 Tf 0 g) >>";
    bodies[kRadioSmall] = "<< " + widget + "/Parent " + ref(kRadio) + " /AS /Off " + rect(2) + " " + border +
                          "/CA (l) >> /AP << /N << /Small " + ref(kEmpty) + " /Off " + ref(kEmpty) + " >> >> >>";
    bodies[kRadioLarge] = "<< " + widget + "/Parent " + ref(kRadio) + " /AS /Large " + rect(3) + " " + border +
                          "/CA (l) >> /AP << /N << /Large " + ref(kEmpty) + " /Off " + ref(kEmpty) + " >> >> >>";
    bodies[kCombo] = "<< " + widget + "/FT /Ch /Ff 131072 /T (colour) /Opt [(Red) (Green) (Blue)] /V (Green) " +
                     "/DA (/Helv 14 Tf 0 g) " + rect(4) + " " + border + ">> >>";
    bodies[kList] = "<< " + widget + "/FT /Ch /T (city) /Opt [(Berlin) (Paris) (Rome)] /V (Paris) /I [1] " +
                    "/DA (/Helv 12 Tf 0 g) " + rect(5) + " " + border + ">> >>";
    return serializePdf(bodies, kCatalog);
}

}  // namespace quirra::fixtures

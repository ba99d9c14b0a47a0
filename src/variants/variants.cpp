// The rows of variants.h.
#include "variants/variants.h"

const Variant kVariants[kVariantCount] = {
    {"convertBig5", "Big5",
     "Table: Big5 and code page 950 additions (Taiwanese documents, Windows files).", "big5",
     "big5-convertbig5", big5PlainTable, big5PlainEncodeTable},
    {"convertBig5UAO", "Big5-UAO", "Table: Big5-UAO 2.50 (PTT BBS posts and archives).", "uao",
     "big5-uao", big5UaoTable, big5UaoEncodeTable},
    {"convertBig5HKSCS", "Big5-HKSCS",
     "Table: Big5-HKSCS as web browsers decode it (Hong Kong text, web pages).", "hkscs",
     "big5hkscs-whatwg", big5HkscsTable, big5HkscsEncodeTable},
};

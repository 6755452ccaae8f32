/*
 * Makes fontconfig answer requests for one font family with another inside this process, and
 * reports which family a name resolves to; the lookup uses fontconfig's current configuration, so
 * it reflects the mapping once that is installed.
 */
#include "tk/ui_font.h"

#include <fontconfig/fontconfig.h>

#include <string>

namespace tk {

bool map_ui_font() {
  // The static initialiser runs once, so later calls return the first outcome, failure included.
  static const bool done = [] {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    const std::string rule =
        std::string("<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                    "<match target=\"pattern\"><test name=\"family\" qual=\"any\"><string>Segoe UI</string></test>"
                    "<edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>") +
        UI_FONT_SUBSTITUTE + "</string></edit></match></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue) ||
        !FcConfigSetCurrent(config)) {
      // The configuration was not installed, so it is still owned here and must be freed.
      FcConfigDestroy(config);
      return false;
    }
    return true;  // kept as the current configuration for the process's life
  }();
  return done;
}

std::string matched_font_family(const std::string& family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!pattern) return {};
  // Both substitutions must precede the match; null means the current configuration.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string out;
  FcChar8* name = nullptr;
  // The name points into match, so it is copied before match is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    out = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace tk

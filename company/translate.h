#pragma once
// Translation through Google's free endpoint (service google_translate).
#include <functional>
#include <string>

namespace core {

// One translation call: text, source language, target language -> translated text. Throws on
// failure.
using Translator = std::function<std::string(const std::string& text, const std::string& from, const std::string& to)>;

// The HTTP translator: POST /translate_a/single (client gtx, the text as a form field), the
// translated segments joined as they come. No time-out of its own (the process-wide default).
// Throws http::Error or std::runtime_error (an answer that is not the expected JSON).
std::string google_translate(const std::string& text, const std::string& from, const std::string& to);

// The process's translator; an empty function when none is available. Until set, google_translate.
Translator translator();
void set_translator(Translator t);

}  // namespace core

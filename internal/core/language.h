#pragma once

namespace zarn {

// The languages texts for people come in. Russian is the system's own: every text exactly as it
// has always been written (Russian where it talks to people, technical English elsewhere);
// English is there for those who ask for it.
enum class Language { Russian, English };

}  // namespace zarn

/*
 * Sets the totalcount attribute of the first element named memo6 under the catalogue root and
 * rewrites the whole catalogue. The count is checked before the lock is taken. Under the mutex the
 * file is read, parsed, edited and replaced, so two Store calls on one object cannot lose each
 * other's edit. The output is saved as UTF-8 without a declaration, converted to GBK, and given a
 * gb2312 declaration in front.
 */
#include "counter_store.h"

#include <sstream>
#include <stdexcept>

#include "atomic_file.h"
#include "server_documents.h"
#include "text_codec.h"

namespace vorlek::catalogue {

void CounterStore::Store(const std::string& count) {
    int32_t n = 0;
    if (!TryParseInt32(count, n)) throw std::invalid_argument("count is not a whole number");
    std::lock_guard<std::mutex> lock(mu_);
    auto doc = xml::LoadXmlText(ReadWholeFile(path_));
    for (pugi::xml_node entry : CatalogueRoot(*doc).children()) {
        if (entry.type() != pugi::node_element ||
            std::string(entry.attribute("name").value()) != "memo6")
            continue;
        pugi::xml_attribute a = entry.attribute("totalcount");
        // An entry without totalcount gets the attribute appended instead of failing.
        if (!a) a = entry.append_attribute("totalcount");
        a.set_value(std::to_string(n).c_str());
        std::ostringstream out;
        doc->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        WriteFileAtomically(
            path_, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n" + text::Utf8ToGbk(out.str()));
        return;
    }
    throw std::runtime_error("the catalogue has no memo6 entry");
}

}  // namespace vorlek::catalogue

#include <halvern/head/title.hpp>

#include <algorithm>

namespace halvern::head {

std::string compose_title(const Title& title, const std::optional<TitleTemplate>& own_template,
                          const std::optional<std::string>& default_title,
                          const std::optional<TitleTemplate>& default_template, std::string_view app_name) {
    if (const auto* plain = std::get_if<PlainTitle>(&title)) return plain->text;
    if (const auto* page = std::get_if<PageTitle>(&title)) {
        const std::optional<TitleTemplate>& chosen = own_template ? own_template : default_template;
        if (chosen) return chosen->before + page->text + chosen->after;
        return page->text + " \xC2\xB7 " + std::string(app_name);
    }
    if (default_title) return *default_title;
    return std::string(app_name);
}

std::vector<Meta> merge_metadata(const std::vector<Meta>& defaults, const std::vector<Meta>& page) {
    std::vector<Meta> merged;
    for (const Meta& entry : defaults) {
        bool overridden = std::any_of(page.begin(), page.end(), [&](const Meta& own) { return own.first == entry.first; });
        if (!overridden) merged.push_back(entry);
    }
    merged.insert(merged.end(), page.begin(), page.end());
    return merged;
}

}  // namespace halvern::head

/*
 * Holds the CSS shared by the plain and debug error pages as one compile-time string, which
 * `stylesheet()` hands out for inlining in a `<style>` element. Every rule is scoped under
 * `.halvern-error`, and that container is fixed over the whole viewport with its own scrolling.
 * Rules under `.halvern-error.debug` apply only once the debug page adds its `debug` class. Two
 * dark-scheme blocks swap colours, one per page kind, and below 600px wide the debug page narrows
 * line numbers and wraps context rows, hiding their dotted rules.
 */
#include <halvern/errors/page/simple_page.hpp>

namespace halvern::errors::page {

namespace {

// One rule a line; the plain page needs only the first block, the debug page the rest.
constexpr std::string_view kStylesheet =
    ".halvern-error{position:fixed;inset:0;overflow:auto;z-index:2147483647;"
    "font:15px/1.6 ui-sans-serif,system-ui,-apple-system,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif;"
    "background:#fafaf9;color:#1c1917;text-align:left}"
    ".halvern-error *{box-sizing:border-box}"
    ".halvern-error .center{display:flex;align-items:center;justify-content:center;min-height:100%;gap:1rem;"
    "color:#78716c;font-size:1.1rem}"
    ".halvern-error .center strong{color:#1c1917;padding-right:1rem;border-right:1px solid #d6d3d1}"
    "@media (prefers-color-scheme:dark){.halvern-error{background:#0c0a09;color:#e7e5e4}"
    ".halvern-error .center strong{color:#fafaf9}}"
    ".halvern-error.debug{background:#fafafa;color:#171717}"
    ".halvern-error.debug main{max-width:72rem;margin:0 auto;padding:1.5rem 1.5rem 3rem;display:flex;"
    "flex-direction:column;gap:1.5rem}"
    ".halvern-error.debug .top-bar{display:flex;align-items:center;gap:.5rem;font-weight:600;color:#e11d48}"
    ".halvern-error.debug .top-bar svg{width:1.5rem;height:1.5rem}"
    ".halvern-error.debug .separator{border-top:1px dashed #d4d4d4}"
    ".halvern-error.debug .header-section{display:flex;flex-direction:column;gap:.5rem}"
    ".halvern-error.debug .header-section h1{margin:0;font-size:1.5rem;line-height:1.3;word-break:break-word}"
    ".halvern-error.debug .header-section p{margin:0;font-size:1.05rem;word-break:break-word}"
    ".halvern-error.debug .location{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;"
    "font-size:.8rem;color:#737373;word-break:break-all}"
    ".halvern-error.debug .badges,.halvern-error.debug .request-url{display:flex;flex-wrap:wrap;align-items:center;"
    "gap:.5rem;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.85rem;word-break:break-all}"
    ".halvern-error.debug .badge{display:inline-flex;align-items:center;height:1.5rem;padding:0 .375rem;"
    "border-radius:.375rem;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.75rem;"
    "background:#f5f5f5;border:1px solid #e5e5e5;color:#404040}"
    ".halvern-error.debug .badge.status{background:#ffe4e6;border-color:#fecdd3;color:#be123c}"
    ".halvern-error.debug .diagnostics-section,.halvern-error.debug .details-section{display:flex;"
    "flex-direction:column;gap:1.5rem}"
    ".halvern-error.debug h2{margin:0;font-size:1.05rem;font-weight:600}"
    ".halvern-error.debug .source-panel{border:1px solid #e5e5e5;border-radius:.5rem;overflow:hidden;"
    "background:#fff;box-shadow:0 1px 2px rgba(0,0,0,.05)}"
    ".halvern-error.debug .source-panel summary{display:flex;align-items:center;gap:.75rem;padding:.5rem .75rem;"
    "cursor:pointer;list-style:none;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.75rem}"
    ".halvern-error.debug .source-panel summary::-webkit-details-marker{display:none}"
    ".halvern-error.debug .source-panel summary::after{content:'+';margin-left:auto;color:#737373}"
    ".halvern-error.debug .source-panel[open] summary::after{content:'\\2212'}"
    ".halvern-error.debug .source-dot{width:.5rem;height:.5rem;border-radius:50%;background:#f43f5e;flex:none}"
    ".halvern-error.debug .source-code{overflow-x:auto;background:#fafafa;border-top:1px solid #f5f5f5;"
    "font-size:.85rem}"
    ".halvern-error.debug .source-code pre{margin:0;padding:.5rem 0}"
    ".halvern-error.debug .source-code code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}"
    ".halvern-error.debug .source-line{display:block;height:1.75rem;line-height:1.75rem;padding:0 .75rem;"
    "white-space:pre}"
    ".halvern-error.debug .source-line:nth-child(even){background:#fff}"
    ".halvern-error.debug .source-line[aria-current]{background:#fecdd3}"
    ".halvern-error.debug .line-number{display:inline-block;width:3rem;margin-right:1.5rem;text-align:right;"
    "color:#737373;user-select:none}"
    ".halvern-error.debug .source-unavailable{margin:0;padding:.75rem;font-size:.85rem;color:#737373;"
    "border-top:1px solid #f5f5f5}"
    ".halvern-error.debug dl{margin:0;display:flex;flex-direction:column;gap:.25rem}"
    ".halvern-error.debug .context-row{display:flex;align-items:baseline;gap:.5rem;"
    "font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.85rem}"
    ".halvern-error.debug .context-row dt{text-transform:uppercase;color:#737373;flex:none}"
    ".halvern-error.debug .context-row dd{margin:0;word-break:break-all;min-width:0}"
    ".halvern-error.debug .context-rule{flex-grow:1;min-width:1rem;border-bottom:2px dotted #d4d4d4}"
    ".halvern-error.debug .causes{margin:0;padding-left:1.5rem;list-style:decimal;"
    "font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.85rem}"
    "@media (max-width:600px){.halvern-error.debug .line-number{width:2rem;margin-right:.75rem}"
    ".halvern-error.debug .context-row{flex-wrap:wrap}.halvern-error.debug .context-rule{display:none}}"
    "@media (prefers-color-scheme:dark){.halvern-error.debug{background:#171717;color:#fff}"
    ".halvern-error.debug .separator{border-color:#404040}"
    ".halvern-error.debug .badge{background:#262626;border-color:#404040;color:#e5e5e5}"
    ".halvern-error.debug .badge.status{background:#4c0519;border-color:#881337;color:#fda4af}"
    ".halvern-error.debug .source-panel{background:#1f1f1f;border-color:#333}"
    ".halvern-error.debug .source-code,.halvern-error.debug .source-unavailable{background:#141414;border-color:#333}"
    ".halvern-error.debug .source-line:nth-child(even){background:#1a1a1a}"
    ".halvern-error.debug .source-line[aria-current]{background:#881337}"
    ".halvern-error.debug .context-rule{border-color:#404040}"
    // A highlighted token carries its light colour inline and its dark one in a custom property.
    ".halvern-error.debug .syntax-token{color:var(--shiki-dark)!important}}";

}  // namespace

// Returns a view of a constant with static storage, so the view stays valid for the whole program
// and is the same text on every call. In the source panels the summary shows `+` when closed and a
// minus sign when open, alternate lines are striped, and the line marked `aria-current` gets the
// highlight colour.
std::string_view stylesheet() noexcept { return kStylesheet; }

}  // namespace halvern::errors::page

/*
 * Picks quotes at random from a list that is never empty. `make` rejects an empty list, and
 * `builtin` uses a fixed set of twenty.
 */
#include <halvern/foundation/inspiring/inspiring.hpp>

#include <random>

namespace halvern::foundation::inspiring {
namespace {

const char* const kBuiltin[] = {
    "Simplicity is prerequisite for reliability. - Edsger Dijkstra",
    "Well begun is half done. - Aristotle",
    "The unexamined life is not worth living. - Socrates",
    "Knowing is not enough; we must apply. - Johann Wolfgang von Goethe",
    "Nothing in life is to be feared, it is only to be understood. - Marie Curie",
    "It always seems impossible until it is done. - Nelson Mandela",
    "Act only according to that maxim whereby you can will it should become a universal law. - Immanuel Kant",
    "Very little is needed to make a happy life. - Marcus Aurelius",
    "He who has a why to live can bear almost any how. - Friedrich Nietzsche",
    "The journey of a thousand miles begins with one step. - Lao Tzu",
    "Happiness depends upon ourselves. - Aristotle",
    "Waste no more time arguing what a good man should be. Be one. - Marcus Aurelius",
    "Imagination is more important than knowledge. - Albert Einstein",
    "An unhurried sense of time is in itself a form of wealth. - Bonnie Friedman",
    "Order your soul; reduce your wants. - Augustine of Hippo",
    "Smile, breathe, and go slowly. - Thich Nhat Hanh",
    "Because you are alive, everything is possible. - Thich Nhat Hanh",
    "Simplicity is the ultimate sophistication. - Leonardo da Vinci",
    "No surplus words or unnecessary actions. - Marcus Aurelius",
    "Live as if you were to die tomorrow. Learn as if you were to live forever. - Mahatma Gandhi",
};

}  // namespace

// Refusing an empty list matters because `quote` draws an index from 0 to size minus one.
Result<Inspiring> Inspiring::make(std::vector<std::string> quotes) {
    if (quotes.empty()) return std::unexpected(error::Error::msg("`Inspiring` needs at least one quote to choose from"));
    return Inspiring(std::move(quotes));
}

// Each call copies the built-in strings into a new list.
Inspiring Inspiring::builtin() { return Inspiring(std::vector<std::string>(std::begin(kBuiltin), std::end(kBuiltin))); }

const std::string& Inspiring::quote() const {
    // Any uniform source of indices will do; each thread keeps its own engine, seeded once.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // Uniform over every index, inclusive at both ends: with 20 quotes, the draw is from 0 to 19.
    std::uniform_int_distribution<std::size_t> pick(0, quotes_.size() - 1);
    return quotes_[pick(engine)];
}

}  // namespace halvern::foundation::inspiring

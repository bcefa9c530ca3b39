#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

namespace halvern::http::extensions {

/// Values attached to a request or response by the layers it passes, at most one per type. A
/// value type: copying a request copies its extensions, so each value must be copyable (hold a
/// `std::shared_ptr` for shared or heavy state). A copy shares everything with the original, at
/// the cost of one reference count; a side that changes a value or takes one out copies only the
/// entries added after it, and adding a value copies nothing. Not synchronised.
class Extensions {
public:
    Extensions() noexcept = default;
    Extensions(const Extensions&) = default;
    Extensions& operator=(const Extensions&) = default;
    Extensions(Extensions&& other) noexcept
        : first_(std::move(other.first_)), bits_(std::exchange(other.bits_, 0)), size_(std::exchange(other.size_, 0)) {}
    Extensions& operator=(Extensions&& other) noexcept {
        first_ = std::move(other.first_);
        bits_ = std::exchange(other.bits_, 0);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~Extensions() = default;

    /// Stores `value` under its type, replacing an earlier one; returns the stored value.
    template <class T>
    T& insert(T value) {
        std::uint64_t bit = bit_of<T>();
        auto held = std::make_shared<Held<T>>(typeid(T), bit, std::move(value));
        T& stored = held->value;
        if (Link* found = writable(typeid(T), bit)) {
            held->next = (*found)->next;
            *found = std::move(held);
            return stored;
        }
        held->next = std::move(first_);
        first_ = std::move(held);
        bits_ |= bit;
        ++size_;
        return stored;
    }

    /// The value of type `T`, or nullptr. The pointer lives until the extensions change.
    template <class T>
    [[nodiscard]] const T* get() const noexcept {
        const Node* found = find(typeid(T), bit_of<T>());
        return found == nullptr ? nullptr : &static_cast<const Held<T>*>(found)->value;
    }
    template <class T>
    [[nodiscard]] T* get_mut() {
        Link* found = writable(typeid(T), bit_of<T>());
        if (found == nullptr) return nullptr;
        if (found->use_count() != 1) *found = (*found)->clone();
        return &static_cast<Held<T>&>(**found).value;
    }

    /// Takes the value of type `T` out, or none.
    template <class T>
    std::optional<T> remove() {
        Link* found = writable(typeid(T), bit_of<T>());
        if (found == nullptr) return std::nullopt;
        auto& held = static_cast<Held<T>&>(**found);
        // A value another copy still shares is copied out; one held alone is moved.
        std::optional<T> value =
            found->use_count() == 1 ? std::optional<T>(std::move(held.value)) : std::optional<T>(std::as_const(held.value));
        Link rest = held.next;
        *found = std::move(rest);
        --size_;
        bits_ = 0;
        for (const Node* node = first_.get(); node != nullptr; node = node->next.get()) bits_ |= node->bit;
        return value;
    }

    [[nodiscard]] bool empty() const noexcept { return first_ == nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    struct Node;
    using Link = std::shared_ptr<Node>;

    // The entries are a list, newest first, whose nodes copies share. A node is changed, or the
    // link it holds rewritten, only while no other copy reaches it.
    struct Node {
        Node(const std::type_info& type, std::uint64_t bit) noexcept : type(&type), bit(bit) {}
        Node(const Node&) = default;
        Node& operator=(const Node&) = delete;
        virtual ~Node() = default;
        // A node of its own with a copy of the value and the same rest of the list.
        [[nodiscard]] virtual Link clone() const = 0;

        const std::type_info* type;
        std::uint64_t bit;
        Link next;
    };
    template <class T>
    struct Held final : Node {
        Held(const std::type_info& type, std::uint64_t bit, T value) : Node(type, bit), value(std::move(value)) {}
        Held(const Held&) = default;
        [[nodiscard]] Link clone() const override { return std::make_shared<Held>(*this); }
        T value;
    };

    // One of 64 bits picked by the type's hash: types that compare equal have equal hashes, so a
    // bit not set means the type isn't there, and entries of other bits are passed over without
    // comparing type names (which costs a string comparison for every other type).
    template <class T>
    static std::uint64_t bit_of() noexcept {
        static const std::uint64_t bit = std::uint64_t{1} << (typeid(T).hash_code() % 64);
        return bit;
    }

    // A request carries a handful of extensions: a short list searched in order beats a map.
    [[nodiscard]] const Node* find(const std::type_info& type, std::uint64_t bit) const noexcept {
        if ((bits_ & bit) == 0) return nullptr;
        for (const Node* node = first_.get(); node != nullptr; node = node->next.get()) {
            if (node->bit == bit && *node->type == type) return node;
        }
        return nullptr;
    }

    // The link that holds the entry of `type`, or nullptr. The nodes before it become this side's
    // own first, so the link can be rewritten; the entry itself may still be shared.
    Link* writable(const std::type_info& type, std::uint64_t bit) {
        if (find(type, bit) == nullptr) return nullptr;
        Link* link = &first_;
        while ((*link)->bit != bit || *(*link)->type != type) {
            if (link->use_count() != 1) *link = (*link)->clone();
            link = &(*link)->next;
        }
        return link;
    }

    Link first_;
    // The bits of the entries' types.
    std::uint64_t bits_ = 0;
    std::size_t size_ = 0;
};

}  // namespace halvern::http::extensions

/*
 * Builds and combines the builder's expression and condition trees. Comparisons against a null
 * operand become null tests, and and_/or_ flatten nested All and Any lists. not_ cancels a double
 * negation, and SharedSelect shares a select until make_mut copies it. Recursive walks report
 * whether a tree holds a subquery and collect column-equals-value facts from conjunctions, and
 * free functions wrap operands as aggregates or row numbers.
 */
#include <halvern/db/builder/expr.hpp>
#include <halvern/db/select.hpp>

namespace halvern::db::builder::expr {

// count and count_distinct share the name "count", so the name alone does not carry the distinct
// form. The return after the switch covers values outside the enumerators.
std::string_view sql_name(AggregateFn fn) noexcept {
    switch (fn) {
    case AggregateFn::count:
    case AggregateFn::count_distinct: return "count";
    case AggregateFn::sum: return "sum";
    case AggregateFn::avg: return "avg";
    case AggregateFn::min: return "min";
    case AggregateFn::max: return "max";
    }
    return "count";
}

// The select is moved into a new shared owner.
SharedSelect::SharedSelect(Select select) : ptr_(std::make_shared<Select>(std::move(select))) {}

// Copy-on-write: if another holder shares the select, it is copied into a fresh owner first, so
// edits never reach the other holders.
Select& SharedSelect::make_mut() {
    if (ptr_.use_count() != 1) ptr_ = std::make_shared<Select>(*ptr_);
    return *ptr_;
}

Raw Raw::sql(std::string text) {
    Raw raw;
    raw.parts.push_back(RawPart{std::move(text)});
    return raw;
}

Expr::Expr(const Expr& other) = default;
Expr::Expr(Expr&& other) noexcept = default;
Expr& Expr::operator=(const Expr& other) = default;
Expr& Expr::operator=(Expr&& other) noexcept = default;
Expr::~Expr() = default;

// The value is stored in its owned form via into_owned.
Expr::Expr(Value value) : kind(std::in_place_type<Value>, std::move(value).into_owned()) {}

// A Target holds either a ColumnRef or a JsonPath, and whichever one is active is moved into the
// Expr.
Expr::Expr(Target target)
    : kind(target.column() != nullptr ? Kind(std::move(std::get<ColumnRef>(target.kind)))
                                      : Kind(std::move(std::get<JsonPath>(target.kind)))) {}

namespace {
// Both the Null kind and a Value holding null count as null.
bool counts_as_null(const Expr& e) noexcept {
    if (e.as<Expr::Null>() != nullptr) return true;
    const Expr::Value* value = e.as<Expr::Value>();
    return value != nullptr && value->is_null();
}
}  // namespace

// Equality with null becomes a null test, since "= null" is never true in SQL. Example:
// col.compare(null, ne) gives Not(Null(col)). Other operators with a null operand stay plain
// comparisons.
expr::Condition Expr::compare(Expr other, CompareOp op) && {
    if ((op == CompareOp::eq || op == CompareOp::ne) && counts_as_null(other)) {
        expr::Condition test = expr::Condition::Null{std::move(*this)};
        return op == CompareOp::eq ? std::move(test) : std::move(test).not_();
    }
    return expr::Condition::Compare{std::move(*this), op, std::move(other)};
}

expr::Condition Expr::eq(Expr other) && { return std::move(*this).compare(std::move(other), CompareOp::eq); }
expr::Condition Expr::is_null() && { return expr::Condition::Null{std::move(*this)}; }
Selection Expr::alias(std::string name) && { return Selection(std::move(*this), std::move(name)); }
Order Expr::asc() && { return Order(std::move(*this), Direction::asc); }
Order Expr::desc() && { return Order(std::move(*this), Direction::desc); }

namespace {
bool any_subquery(const std::vector<Condition>& conditions) noexcept {
    for (const Condition& c : conditions) {
        if (c.has_subquery()) return true;
    }
    return false;
}
}  // namespace

// The cases test Kind alternatives by position, and each std::get names the type expected there,
// so the case numbers must follow the Kind declaration order. Case 7 is a subquery and is always
// true. Kinds not listed report false.
bool Expr::has_subquery() const noexcept {
    switch (kind.index()) {
    case 4: {
        const auto& binary = std::get<Binary>(kind);
        return binary.left->has_subquery() || binary.right->has_subquery();
    }
    case 5: return std::get<Function>(kind).operand->has_subquery();
    case 6: return std::get<Aggregate>(kind).operand->has_subquery();
    case 7: return true;
    case 8: return std::get<Condition>(kind).condition->has_subquery();
    case 9: return std::get<JsonLength>(kind).operand->has_subquery();
    case 13: {
        const auto& distance = std::get<CosineDistance>(kind);
        return distance.left->has_subquery() || distance.right->has_subquery();
    }
    case 15: return any_subquery(std::get<Sequence>(kind).conditions);
    default: return false;
    }
}

// Negating a Not moves its inner condition out of the box and returns it, so not(not(x)) becomes
// x.
Condition Condition::not_() && {
    if (Not* negated = as<Not>()) {
        Box<Condition> inner = std::move(negated->member);
        return std::move(*inner);
    }
    return Not{std::move(*this)};
}

// Flattens: All with All merges the member lists, All with x appends x, and x with All inserts x
// at the front so order is kept. Anything else becomes a new two-member All. Example: (a and
// b).and_(c and d) gives All[a, b, c, d].
Condition Condition::and_(Condition other) && {
    if (All* all = as<All>()) {
        if (All* more = other.as<All>()) {
            for (Condition& c : more->members) all->members.push_back(std::move(c));
        } else {
            all->members.push_back(std::move(other));
        }
        return std::move(*this);
    }
    if (All* more = other.as<All>()) {
        more->members.insert(more->members.begin(), std::move(*this));
        return other;
    }
    All both;
    both.members.push_back(std::move(*this));
    both.members.push_back(std::move(other));
    return both;
}

// Same flattening as or_, applied in place.
void Condition::or_assign(Condition other) & { *this = std::move(*this).or_(std::move(other)); }

// Each text becomes a string Value item of the list.
Condition Expr::in_list(Expr expr, std::span<const std::string_view> texts) {
    std::vector<Expr> items;
    items.reserve(texts.size());
    for (std::string_view text : texts) items.emplace_back(Value(std::string(text)));
    return expr::Condition::In{std::move(expr), InList{std::move(items)}};
}

// Mirrors and_ with Any: Any lists merge, a single member is appended or put first, and anything
// else becomes a new two-member Any.
Condition Condition::or_(Condition other) && {
    if (Any* any = as<Any>()) {
        if (Any* more = other.as<Any>()) {
            for (Condition& c : more->members) any->members.push_back(std::move(c));
        } else {
            any->members.push_back(std::move(other));
        }
        return std::move(*this);
    }
    if (Any* more = other.as<Any>()) {
        more->members.insert(more->members.begin(), std::move(*this));
        return other;
    }
    Any either;
    either.members.push_back(std::move(*this));
    either.members.push_back(std::move(other));
    return either;
}

namespace {
// Recurses only through All. An eq Compare with a named column on the left and a value on the
// right records that value. A null test records Null, and Typed records its member's entries and
// stamps its tag on each of them. Any, Not and every other kind add nothing.
void collect_equalities(const Condition& condition, std::vector<ColumnEquality>& out) {
    if (const auto* all = condition.as<Condition::All>()) {
        for (const Condition& member : all->members) collect_equalities(member, out);
    } else if (const auto* compare = condition.as<Condition::Compare>()) {
        const ColumnRef* column = compare->left.column();
        if (compare->op != CompareOp::eq || column == nullptr || column->is_star() || !compare->right.is_value()) return;
        out.push_back(ColumnEquality{*column->named(), column->qualifiers, compare->right, std::nullopt});
    } else if (const auto* null = condition.as<Condition::Null>()) {
        const ColumnRef* column = null->expr.column();
        if (column == nullptr || column->is_star()) return;
        out.push_back(ColumnEquality{*column->named(), column->qualifiers, Expr::Null{}, std::nullopt});
    } else if (const auto* typed = condition.as<Condition::Typed>()) {
        std::size_t first = out.size();
        collect_equalities(*typed->member, out);
        for (std::size_t i = first; i < out.size(); ++i) out[i].tag = typed->tag;
    }
}

// Index 1 is the subquery form and always counts; index 0 is the item list, which is checked one
// item at a time.
bool list_has_subquery(const InList& list) noexcept {
    if (list.kind.index() == 1) return true;
    for (const Expr& item : std::get<0>(list.kind)) {
        if (item.has_subquery()) return true;
    }
    return false;
}
}  // namespace

std::vector<ColumnEquality> Condition::equalities() const {
    std::vector<ColumnEquality> out;
    collect_equalities(*this, out);
    return out;
}

// Exists always holds a subquery and Search never does. Composite kinds ask their children, and
// the remaining kinds check their single expr field.
bool Condition::has_subquery() const noexcept {
    return std::visit(
        [](const auto& node) -> bool {
            using K = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<K, All> || std::is_same_v<K, Any>) {
                return any_subquery(node.members);
            } else if constexpr (std::is_same_v<K, Not> || std::is_same_v<K, Typed>) {
                return node.member->has_subquery();
            } else if constexpr (std::is_same_v<K, Compare> || std::is_same_v<K, Distinct>) {
                return node.left.has_subquery() || node.right.has_subquery();
            } else if constexpr (std::is_same_v<K, Like>) {
                return node.subject.has_subquery() || node.pattern.has_subquery();
            } else if constexpr (std::is_same_v<K, In>) {
                return node.expr.has_subquery() || list_has_subquery(node.list);
            } else if constexpr (std::is_same_v<K, Between>) {
                return node.expr.has_subquery() || node.low.has_subquery() || node.high.has_subquery();
            } else if constexpr (std::is_same_v<K, Exists>) {
                return true;
            } else if constexpr (std::is_same_v<K, Search>) {
                return false;
            } else {
                return node.expr.has_subquery();
            }
        },
        kind);
}

// Each helper wraps its operand in an Aggregate of the named function; count_distinct is not built
// here.
Expr excluded(std::string column) { return Expr::Excluded{std::move(column)}; }
Expr count(Expr operand) { return Expr::Aggregate{AggregateFn::count, std::move(operand)}; }
Expr sum(Expr operand) { return Expr::Aggregate{AggregateFn::sum, std::move(operand)}; }
Expr avg(Expr operand) { return Expr::Aggregate{AggregateFn::avg, std::move(operand)}; }
Expr min(Expr operand) { return Expr::Aggregate{AggregateFn::min, std::move(operand)}; }
Expr max(Expr operand) { return Expr::Aggregate{AggregateFn::max, std::move(operand)}; }
// The partition and order lists are moved into a RowNumber as given.
Expr row_number(std::vector<Expr> partition, std::vector<Order> order) {
    return Expr::RowNumber{std::move(partition), std::move(order)};
}

}  // namespace halvern::db::builder::expr

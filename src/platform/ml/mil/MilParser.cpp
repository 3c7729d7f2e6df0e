/*
 * Turns the text of a MIL program into a MilProgram tree. The Lexer first cuts the whole text into
 * tokens, and the Parser then walks that list by recursive descent: program, functions,
 * operations, and within them types, values and literals. Each grammar method starts at the
 * current token and leaves the position just after what it read, so the methods chain without
 * passing positions around. Errors in either stage are thrown as MLModelError with a line number,
 * and no partial tree is returned. Names are checked for form only; nothing here looks up whether
 * a variable or an operation type exists.
 */
#include "platform/ml/mil/MilParser.hpp"

#include "platform/ml/MLModelError.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

namespace sonvale::platform::ml::mil {

namespace {

// Deeply nested literals in a hostile file must not exhaust the stack.
constexpr int kMaxNesting = 64;

// For strings, text holds the contents without quotes and with escapes resolved, so a string
// containing a single bracket has the same text as the bracket itself. Kind is what tells them
// apart.
struct Token {
    enum class Kind { identifier, number, string, punct, end };
    Kind kind = Kind::end;
    std::string text;
    int line = 0;
};

// Holds only a view of the text, which must outlive the lexer; the tokens own copies of their
// characters and do not depend on it.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Works once per lexer, because the position is not reset: a second call would return only the
    // end token.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            skipSpace();
            if (at_ >= text_.size())
                break;
            out.push_back(next());
        }
        // The closing end token lets the parser read its current token without a bounds check, and
        // gives errors at the end of the text a line to report.
        out.push_back(Token{Token::Kind::end, "end of file", line_});
        return out;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;

    [[noreturn]] void fail(const std::string &what) const {
        throw MLModelError(MLModelErrorCode::io, "model.mil line " + std::to_string(line_) + ": " + what);
    }

    // Past the end this gives a NUL, so two-character checks such as '->' need no length test of
    // their own.
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    void skipSpace() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\n')
                ++line_;
            // The cast matters here and in the checks below: the cctype functions are undefined
            // for negative values, which a plain char can have for bytes above 127.
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else if (c == '/' && peek(1) == '/') {
                // Stops in front of the newline rather than after it, so that the outer loop sees
                // it and counts the line.
                while (at_ < text_.size() && text_[at_] != '\n')
                    ++at_;
            } else {
                break;
            }
        }
    }

    static bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }
    static bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }

    // Expects to stand on a character that is not space, as skipSpace leaves it. The order of the
    // tests matters: a sign begins a number unless it starts '->', and two-character marks are
    // tried before single ones.
    Token next() {
        const char c = peek();
        if (c == '"')
            return stringToken();
        if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && peek(1) != '>'))
            return numberToken();
        // Names are tested after numbers, so inf and nan without a sign come out as identifiers,
        // while '-inf' becomes a number token. The parser's literal method accepts both forms.
        if (identifierStart(c)) {
            const std::size_t start = at_;
            while (at_ < text_.size() && identifierPart(text_[at_]))
                ++at_;
            return Token{Token::Kind::identifier, std::string(text_.substr(start, at_ - start)), line_};
        }
        if (c == '-' && peek(1) == '>') {
            at_ += 2;
            return Token{Token::Kind::punct, "->", line_};
        }
        if (c == '*' && peek(1) == '?') {
            at_ += 2;
            return Token{Token::Kind::punct, "*?", line_};
        }
        // A lone '*' is not in this set and is an error, since it has meaning only as part of
        // '*?'. The view also leaves out the terminating NUL, so a NUL byte in the text is refused
        // rather than matched.
        if (std::string_view("()[]{}<>,=;?").find(c) != std::string_view::npos) {
            ++at_;
            return Token{Token::Kind::punct, std::string(1, c), line_};
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    Token stringToken() {
        ++at_;
        std::string value;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                // Only n and t have a special meaning; after a backslash, other characters stand
                // for themselves, which covers the escaped quote and the escaped backslash.
                // Because both characters are consumed together, an escaped quote does not end the
                // loop.
                c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            }
            if (c == '\n')
                ++line_;
            value += c;
        }
        if (at_ >= text_.size())
            fail("unterminated string");
        ++at_;
        return Token{Token::Kind::string, value, line_};
    }

    // Collects the characters loosely and leaves checking to the parser: '12ab' is one token here
    // and is refused once it is converted.
    Token numberToken() {
        const std::size_t start = at_;
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            const char previous = text_[at_ - 1];
            // A sign inside a number belongs to it only after an exponent letter. '1e-5' and
            // '0x1.8p-3' are each one token, but in '0x1e-5' the e is a hex digit, so the token
            // ends at '0x1e'.
            const bool exponentSign =
                (c == '-' || c == '+') && (previous == 'p' || previous == 'P' ||
                                           ((previous == 'e' || previous == 'E') && text_.substr(start, 2) != "0x"));
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || exponentSign) {
                ++at_;
            } else {
                break;
            }
        }
        return Token{Token::Kind::number, std::string(text_.substr(start, at_ - start)), line_};
    }
};

// Moves through the tokens with at_, which advances only past tokens that are not the end token,
// so it stays a valid index. A parser is used for one program and is finished once fail has
// thrown.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    MilProgram program() {
        MilProgram result;
        expectWord("program");
        expect("(");
        // The version is kept as written, so 'program(1.0)' stores the text '1.0' and no rounding
        // can change it.
        result.version = take().text;
        expect(")");
        if (is("["))
            result.attributes = attributes();
        expect("{");
        // This loop and the one over operations cannot run on at the end of the text: each pass
        // consumes tokens or throws, and the end token satisfies neither method.
        while (!is("}"))
            result.functions.push_back(function());
        expect("}");
        if (current().kind != Token::Kind::end)
            fail("text after the end of the program");
        if (result.functions.empty())
            fail("a program without functions");
        return result;
    }

private:
    std::vector<Token> tokens_;
    std::size_t at_ = 0;
    int depth_ = 0;

    const Token &current() const { return tokens_[at_]; }
    // Clamped to the end token, so looking ahead near the end of the text is allowed.
    const Token &lookahead(std::size_t n) const { return tokens_[std::min(at_ + n, tokens_.size() - 1)]; }
    // Compares the kind as well as the text, so a quoted bracket is not taken for punctuation.
    bool is(const char *punct) const { return current().kind == Token::Kind::punct && current().text == punct; }
    bool isWord(const char *word) const { return current().kind == Token::Kind::identifier && current().text == word; }

    [[noreturn]] void fail(const std::string &what) const {
        throw MLModelError(MLModelErrorCode::io, "model.mil line " + std::to_string(current().line) + ": " + what +
                                                     " (at '" + current().text + "')");
    }

    // Returns a copy, which the caller may keep after the position has moved on. Refusing the end
    // token here is what keeps at_ in range.
    Token take() {
        if (current().kind == Token::Kind::end)
            fail("unexpected end of file");
        return tokens_[at_++];
    }
    void expect(const char *punct) {
        if (!is(punct))
            fail(std::string("expected '") + punct + "'");
        ++at_;
    }
    void expectWord(const char *word) {
        if (!isWord(word))
            fail(std::string("expected '") + word + "'");
        ++at_;
    }
    // Drives the comma lists: each loop reads an item and goes on while a comma was consumed. A
    // trailing comma is therefore an error, because another item must follow it.
    bool accept(const char *punct) {
        if (!is(punct))
            return false;
        ++at_;
        return true;
    }
    std::string identifier() {
        if (current().kind != Token::Kind::identifier)
            fail("expected a name");
        return take().text;
    }

    // Counts the type, value and literal calls that are open at once, with one counter for all
    // three. For a value holding '[[1, 2]]', value is at depth 1, the outer list at 2, the inner
    // list at 3 and each number at 4. Leaving a call gives its level back, so a long flat list
    // costs no depth.
    struct DepthGuard {
        Parser &parser;
        explicit DepthGuard(Parser &p) : parser(p) {
            if (++parser.depth_ > kMaxNesting)
                parser.fail("nesting too deep");
        }
        ~DepthGuard() { --parser.depth_; }
    };

    // Reads 'func name<opset>(type name, ...) [attributes] { operations } -> (names);'. The
    // attributes are optional, and both the inputs and the outputs may be empty. Outputs are bare
    // names because their types were given where they were produced.
    MilFunction function() {
        MilFunction fn;
        expectWord("func");
        fn.name = identifier();
        expect("<");
        fn.opset = identifier();
        // Checked before the body is read, so an unknown opset is reported ahead of any syntax
        // error in the operations.
        fn.opsetVersion = opsetVersion(fn.opset);
        expect(">");
        expect("(");
        if (!is(")")) {
            do {
                MilNamedType param;
                param.type = type();
                param.name = identifier();
                fn.inputs.push_back(std::move(param));
            } while (accept(","));
        }
        expect(")");
        if (is("["))
            fn.attributes = attributes();
        expect("{");
        while (!is("}"))
            fn.operations.push_back(operation());
        expect("}");
        expect("->");
        expect("(");
        if (!is(")")) {
            do
                fn.outputs.push_back(identifier());
            while (accept(","));
        }
        expect(")");
        expect(";");
        return fn;
    }

    // Only the opsets the compiler has shipped: a program tagged with a later one may use operations whose
    // meaning this runtime cannot know, so it is refused rather than run under the newest rules we have.
    int opsetVersion(const std::string &opset) {
        static const std::set<std::string> known{"ios15", "ios16", "ios17", "ios18", "ios26"};
        if (known.count(opset) == 0)
            fail("unknown opset '" + opset + "'");
        // The set above guarantees a three-letter prefix followed by digits, so skipping three
        // characters leaves the number: 'ios17' gives 17.
        return std::atoi(opset.c_str() + 3);
    }

    // Reads 'type name, ... = operation(input = argument, ...) [attributes];'. The outputs and the
    // equals sign are missing for an operation that produces nothing.
    MilOperation operation() {
        MilOperation op;
        // Taken before anything is consumed, so an operation spread over several lines carries the
        // number of its first one.
        op.line = current().line;
        // A name directly followed by '(' is the operation itself. With outputs the statement
        // opens with a type, whose first word is followed by '<' or by the output's name.
        const bool hasOutputs = !(current().kind == Token::Kind::identifier && lookahead(1).text == "(" &&
                                  lookahead(1).kind == Token::Kind::punct);
        if (hasOutputs) {
            do {
                MilNamedType output;
                output.type = type();
                output.name = identifier();
                op.outputs.push_back(std::move(output));
            } while (accept(","));
            expect("=");
        }
        op.type = identifier();
        expect("(");
        if (!is(")")) {
            do {
                std::string name = identifier();
                expect("=");
                MilArgument argument;
                if (accept("(")) {
                    // Records that brackets were written, since '(a)' and 'a' both give a single
                    // binding and could not be told apart otherwise.
                    argument.isTuple = true;
                    if (!is(")")) {
                        do
                            argument.bindings.push_back(binding());
                        while (accept(","));
                    }
                    expect(")");
                } else {
                    argument.bindings.push_back(binding());
                }
                // emplace leaves an existing entry alone and reports false, which is how a
                // repeated input name is noticed.
                if (!op.inputs.emplace(std::move(name), std::move(argument)).second)
                    fail("an input given twice");
            } while (accept(","));
        }
        expect(")");
        if (is("["))
            op.attributes = attributes();
        expect(";");
        return op;
    }

    // A type starts a typed value when a '(' follows it; otherwise a name is a variable.
    bool startsValue() const {
        if (current().kind != Token::Kind::identifier)
            return false;
        const std::string &word = current().text;
        // The next token decides, so a variable may share its name with a type: 'list' followed by
        // a comma is a name, 'list<' opens a type. Scalar types have no '<' and need the '(' of
        // their value instead.
        if (word == "tensor" || word == "state" || word == "list" || word == "tuple" || word == "dict")
            return lookahead(1).text == "<";
        return dtypeNamed(word).has_value() && lookahead(1).text == "(";
    }

    // Fills either the value or the name, never both.
    MilBinding binding() {
        MilBinding result;
        if (startsValue()) {
            result.value = value();
        } else {
            result.name = identifier();
        }
        return result;
    }

    // A name given twice keeps its last value, whereas a repeated operation input is an error.
    std::map<std::string, MilValue> attributes() {
        std::map<std::string, MilValue> result;
        expect("[");
        if (!is("]")) {
            do {
                std::string name = identifier();
                expect("=");
                result[name] = value();
            } while (accept(","));
        }
        expect("]");
        return result;
    }

    // Reads 'tensor<dtype, [dims]>', the wrapping types state, list, tuple and dict, or a bare
    // data type name. The wrapping types call this method again for their elements, which is why
    // it holds a depth guard. An empty '[]' gives a tensor with an empty shape.
    MilType type() {
        DepthGuard guard(*this);
        MilType result;
        const std::string word = identifier();
        if (word == "tensor") {
            expect("<");
            result.dtype = dtype(identifier());
            expect(",");
            expect("[");
            if (!is("]")) {
                do {
                    if (accept("?")) {
                        result.shape.push_back(kUnknownDim);
                    } else if (accept("*?")) {
                        // '*?' adds no entry to the shape; it only sets the flag.
                        result.variadicRank = true;
                    } else {
                        result.shape.push_back(dimension());
                    }
                } while (accept(","));
            }
            expect("]");
            expect(">");
        } else if (word == "state") {
            result.kind = MilType::Kind::state;
            expect("<");
            result.elements.push_back(type());
            expect(">");
            if (!result.elements[0].isTensor())
                fail("a state must wrap a tensor");
            // Copied up from the wrapped tensor, so that data type and shape can be read from a
            // state without going through its elements.
            result.dtype = result.elements[0].dtype;
            result.shape = result.elements[0].shape;
        } else if (word == "list") {
            result.kind = MilType::Kind::list;
            expect("<");
            result.elements.push_back(type());
            expect(",");
            // The length is consumed but not kept in the result.
            take(); // length or '?'
            expect(">");
        } else if (word == "tuple" || word == "dict") {
            result.kind = word == "tuple" ? MilType::Kind::tuple : MilType::Kind::dict;
            expect("<");
            do
                result.elements.push_back(type());
            while (accept(","));
            expect(">");
        } else {
            result.dtype = dtype(word); // scalar shorthand
        }
        return result;
    }

    DType dtype(const std::string &word) {
        const auto found = dtypeNamed(word);
        if (!found)
            fail("unknown data type '" + word + "'");
        return *found;
    }

    // Accepts plain decimal integers from zero up. The whole token must convert, so '3.0', '1e3'
    // and '0x10' are refused at the first character that is not a decimal digit.
    std::int64_t dimension() {
        if (current().kind != Token::Kind::number)
            fail("expected a dimension");
        const std::string text = take().text;
        char *end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would make a good dimension look bad.
        errno = 0;
        const long long dim = std::strtoll(text.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || dim < 0)
            fail("bad dimension '" + text + "'");
        return dim;
    }

    // Reads a type followed by its contents in brackets, either a literal or a BLOBFILE reference.
    // The literal is not compared with the type, so its element count and kind may differ from
    // what the type says.
    MilValue value() {
        DepthGuard guard(*this);
        MilValue result;
        result.type = type();
        expect("(");
        if (isWord("BLOBFILE")) {
            result.blob = blobReference();
        } else {
            result.literal = literal();
        }
        expect(")");
        return result;
    }

    // The fields may come in either order, and both must be present. Each is a full typed value,
    // which makes this method and value call each other; the depth guard in value bounds that
    // recursion.
    BlobReference blobReference() {
        BlobReference reference;
        expectWord("BLOBFILE");
        expect("(");
        bool havePath = false;
        bool haveOffset = false;
        do {
            const std::string key = identifier();
            expect("=");
            const MilValue field = value();
            if (key == "path" && field.literal.kind == Literal::Kind::string) {
                reference.path = field.literal.text;
                havePath = true;
            } else if (key == "offset" && field.literal.integer && *field.literal.integer >= 0) {
                reference.offset = static_cast<std::uint64_t>(*field.literal.integer);
                haveOffset = true;
            } else {
                fail("bad BLOBFILE field '" + key + "'");
            }
        } while (accept(","));
        expect(")");
        if (!havePath || !haveOffset)
            fail("BLOBFILE needs a path and an offset");
        return reference;
    }

    // Chooses by the first token and calls itself for the items of lists, tuples and dicts, each
    // of which may be empty.
    Literal literal() {
        DepthGuard guard(*this);
        Literal result;
        // The reference stays valid after take, because the token list does not change during
        // parsing.
        const Token &token = current();
        if (token.kind == Token::Kind::string) {
            result.kind = Literal::Kind::string;
            result.text = take().text;
        } else if (token.kind == Token::Kind::number || isWord("inf") || isWord("nan")) {
            result = number(take().text);
        } else if (isWord("true") || isWord("false")) {
            result.kind = Literal::Kind::boolean;
            result.boolean = take().text == "true";
        } else if (accept("[")) {
            result.kind = Literal::Kind::list;
            if (!is("]")) {
                do
                    result.items.push_back(literal());
                while (accept(","));
            }
            expect("]");
        } else if (accept("(")) {
            result.kind = Literal::Kind::tuple;
            if (!is(")")) {
                do
                    result.items.push_back(literal());
                while (accept(","));
            }
            expect(")");
        } else if (accept("{")) {
            result.kind = Literal::Kind::dict;
            if (!is("}")) {
                // Each entry has its own braces, as in '{{key, value}, {key, value}}'. Entries are
                // kept as pairs in their written order, without a check for repeated keys.
                do {
                    expect("{");
                    Literal key = literal();
                    expect(",");
                    Literal mapped = literal();
                    expect("}");
                    result.entries.emplace_back(std::move(key), std::move(mapped));
                } while (accept(","));
            }
            expect("}");
        } else {
            fail("expected a literal");
        }
        return result;
    }

    // Gives each number a double, and also an exact integer where the text is a whole number
    // within the signed 64-bit range. The integer matters for large values, since a double holds
    // whole numbers exactly only up to 2^53.
    Literal number(const std::string &text) {
        Literal result;
        result.kind = Literal::Kind::number;
        const bool hex = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
        // In hex an e is a digit, so '0x1e' is the integer 30 and only a point or a p makes the
        // number fractional. In decimal '1e3' counts as fractional and gets no integer, although
        // its value is whole.
        const bool fractional = text.find_first_of(hex ? ".pP" : ".eEpP") != std::string::npos ||
                                text.find("inf") != std::string::npos || text.find("nan") != std::string::npos;
        char *end = nullptr;
        if (!fractional) {
            errno = 0;
            const long long integer = std::strtoll(text.c_str(), &end, 0);
            if (*end == '\0' && errno == 0) {
                result.integer = integer;
                result.number = static_cast<double>(integer);
                return result;
            }
            // Example: '18446744073709551615' overflows strtoll but fits strtoull, so it ends up
            // as a double with no integer. Negative overflows are left to strtod below.
            if (*end == '\0' && errno == ERANGE && text[0] != '-') {
                // uint64 values past the signed range keep their double value only.
                result.number = static_cast<double>(std::strtoull(text.c_str(), nullptr, 0));
                return result;
            }
        }
        // Fractional numbers, inf and nan arrive here, as does text that strtoll could not read to
        // its end. Whatever strtod leaves over makes the number bad, so '12ab' fails at the a.
        result.number = std::strtod(text.c_str(), &end);
        if (*end != '\0')
            fail("bad number '" + text + "'");
        return result;
    }
};

} // namespace

// Lexing finishes before parsing starts, so a bad character near the end of the text is reported
// ahead of a syntax error near its beginning.
MilProgram parseProgram(std::string_view text) {
    Lexer lexer(text);
    Parser parser(lexer.tokens());
    return parser.program();
}

} // namespace sonvale::platform::ml::mil

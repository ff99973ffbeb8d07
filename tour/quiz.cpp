/*
 * Turns a student's typed answer into the plain form the judges give, tells them what was refused,
 * and judges a prediction against one run or many. accept normalises numbers, letters and yes or
 * no; judgement and judge_runs compare that form with each run's Shown answer. Over several runs,
 * given counts equal answers, tallied and tally describe what stayed and what varied, over_runs
 * picks one answer for them all, and judge_runs scores in how many runs the prediction held, a
 * question's varies letter standing for runs that differed.
 */
#include "quiz.h"

#include "prose.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tour {
namespace {

std::string trimmed(const std::string &text) {
    // Carriage returns are trimmed with spaces and tabs, so a line ending in CR LF reads like one
    // ending in LF.
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whole numbers of up to nine digits: any of them fits in an int.
constexpr std::size_t kMostDigits = 9;

// 1 when the answer starts with the minus sign a number may take.
std::size_t signed_by(const Question &question, const std::string &answer) {
    // A sign counts only for Kind::number, so "-3" to a count question fails the digit test in
    // accept.
    return answer.rfind('-', 0) == 0 && question.kind == Kind::number ? 1 : 0;
}

} // namespace

std::optional<std::string> accept(const Question &question, const std::string &typed) {
    std::string answer = lower(trimmed(typed));
    switch (question.kind) {
    case Kind::count:
    case Kind::number: {
        std::size_t sign = signed_by(question, answer);
        // Rejects an empty answer or a bare "-" (size equals sign), more than nine digits, or any
        // non-digit after the sign; stol then gives the plain form: "007" becomes "7", "-0"
        // becomes "0".
        if (answer.size() == sign || answer.size() > sign + kMostDigits ||
            answer.find_first_not_of("0123456789", sign) != std::string::npos)
            return std::nullopt;
        return std::to_string(std::stol(answer));
    }
    case Kind::letter:
        // "b", and "b)", "(b)" or "b." as a letter offered or written down may look
        if (answer.size() == 3 && answer.front() == '(' && answer.back() == ')')
            answer = answer.substr(1, 1);
        if (answer.size() == 2 && (answer[1] == ')' || answer[1] == '.'))
            answer.pop_back();
        if (answer.size() == 1 && question.letters.find(answer) != std::string::npos)
            return answer;
        return std::nullopt;
    case Kind::yes_no:
        if (answer == "y" || answer == "yes")
            return "y";
        if (answer == "n" || answer == "no")
            return "n";
        return std::nullopt;
    }
    return std::nullopt;
}

std::string refusal(const Question &question, const std::string &typed) {
    std::string answer = trimmed(typed);
    std::size_t sign = signed_by(question, answer);
    // Only an all-digit answer past nine digits is told it is too large; every other refusal gets
    // the general wording.
    if ((question.kind == Kind::count || question.kind == Kind::number) &&
        answer.size() > sign + kMostDigits &&
        answer.find_first_not_of("0123456789", sign) == std::string::npos)
        return visible(answer) + " is too large: please answer with at most " +
               std::to_string(kMostDigits) + " digits, or leave the line empty to skip it";
    return "please answer with " + accepted(question) + ", or leave the line empty to skip it";
}

std::string accepted(const Question &question) {
    switch (question.kind) {
    case Kind::count:
        return "a whole number of 0 or more, such as 3";
    case Kind::number:
        return "a whole number, such as 3";
    case Kind::letter: {
        std::string letters;
        // Joins the letters as a list: "abc" gives "a, b or c", "ab" gives "a or b", "a" gives
        // "a".
        for (size_t i = 0; i < question.letters.size(); i++) {
            const char *separator = i == 0 ? "" : i + 1 == question.letters.size() ? " or " : ", ";
            letters += separator + std::string(1, question.letters[i]);
        }
        return "one of the letters " + letters;
    }
    case Kind::yes_no:
        return "y or n";
    }
    return "";
}

std::string judgement(const std::optional<std::string> &answer, const std::optional<Shown> &shown) {
    // The order of checks means a run that showed nothing, or showed too little, is never scored,
    // even when no answer was given.
    if (!shown)
        return "not judged: this run did not show it";
    if (shown->answer.empty())
        return "not judged: " + shown->because;
    if (!answer)
        return "not answered: " + shown->because;
    if (*answer == shown->answer)
        return "right: " + shown->because;
    return "wrong: you said " + *answer + "; " + shown->because;
}

namespace {

// Whole numbers in their plain form, in order of value.
bool smaller(const std::string &a, const std::string &b) {
    // Expects non-empty strings in plain form; the callers skip empty answers. Non-negatives:
    // shorter is smaller, equal lengths compare as text. Negatives: longer is smaller, and at
    // equal length the larger text is smaller, so "-12" comes before "-5" before "-3".
    bool a_negative = a.front() == '-', b_negative = b.front() == '-';
    if (a_negative != b_negative)
        return a_negative;
    bool shorter = a.size() != b.size() ? a.size() < b.size() : a < b;
    return a_negative ? (a.size() != b.size() ? a.size() > b.size() : a > b) : shorter;
}

// Each answer the runs gave (as `field` has it), with how many gave it, in the order first given.
std::vector<std::pair<std::string, std::size_t>> given(const Showings &runs,
                                                       std::string Shown::*field) {
    // A linear search keeps first-given order, which the stable sorts that follow fall back on for
    // ties.
    std::vector<std::pair<std::string, std::size_t>> answers;
    for (const auto &shown : runs) {
        if (!shown || ((*shown).*field).empty())
            continue;
        auto found = std::find_if(answers.begin(), answers.end(),
                                  [&](const auto &a) { return a.first == (*shown).*field; });
        if (found == answers.end())
            answers.emplace_back((*shown).*field, 1);
        else
            found->second++;
    }
    return answers;
}

// The answers `runs` gave, each as `field` has it, told under `topic`.
std::string tallied(const std::string &topic, const Showings &runs, std::string Shown::*field,
                    bool numbers) {
    std::vector<std::string> answers;
    for (const auto &shown : runs)
        if (shown && !((*shown).*field).empty())
            answers.push_back((*shown).*field);
    std::string told = topic + ": ";
    // A run counts as not showing it when it is nullopt or its field is empty.
    std::size_t unshown = runs.size() - answers.size();
    std::string missing = unshown == 0 ? "" : " (" + counted(unshown, "run") + " did not show it)";
    if (answers.empty())
        return told + "not shown by any of the " + counted(runs.size(), "run");
    if (std::all_of(answers.begin(), answers.end(), [&](const auto &a) { return a == answers[0]; }))
        return told + answers[0] + " in " + std::to_string(answers.size()) + " of " +
               counted(runs.size(), "run") + missing + ", certain in these runs";
    if (numbers) {
        // Example: answers 3, 5, 7, 9 give indices 1 and 2, so "from 3 to 9, median between 5 and
        // 7"; with five answers both indices are 2.
        std::sort(answers.begin(), answers.end(), smaller);
        // Of an even count the median lies between the middle two, which may differ.
        const std::string &low = answers[(answers.size() - 1) / 2],
                          &high = answers[answers.size() / 2];
        std::string median =
            low == high ? "median " + low : "median between " + low + " and " + high;
        return told + "from " + answers.front() + " to " + answers.back() + ", " + median +
               ", over " + counted(answers.size(), "run") + missing + "; it varies";
    }
    // Each answer given, the most frequent first.
    auto each = given(runs, field);
    std::stable_sort(each.begin(), each.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    // Only the first, most frequent answer carries the word: "n in 17 runs, y in 3".
    for (std::size_t i = 0; i < each.size(); i++)
        told += (i == 0 ? "" : ", ") + each[i].first + " in " +
                (i == 0 ? counted(each[i].second, "run") : std::to_string(each[i].second));
    return told + missing + "; it varies";
}

} // namespace

Counts count_answers(const Question &question, const Showings &runs) {
    // unshown starts at every run and loses each run that gave an answer, leaving those that
    // showed nothing.
    Counts counts{given(runs, &Shown::answer), runs.size()};
    for (const auto &[answer, runs_giving] : counts.answers)
        counts.unshown -= runs_giving;
    auto &answers = counts.answers;
    if (question.kind == Kind::count || question.kind == Kind::number) {
        // Numbers go in order of value; other answers go most frequent first, ties in first-given
        // order.
        std::sort(answers.begin(), answers.end(),
                  [](const auto &a, const auto &b) { return smaller(a.first, b.first); });
    } else {
        std::stable_sort(answers.begin(), answers.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
    }
    return counts;
}

std::string meaning_of(const Question &question, char letter) {
    const std::string &text = question.text;
    std::string mark = std::string(1, letter) + ") ";
    std::size_t at = text.find(mark);
    // A mark counts only at the start of the text or after a space, so "ab) " is passed over.
    // Example: "a) always the parent  b) always the child" with 'b' gives "always the child".
    while (at != std::string::npos && at > 0 && text[at - 1] != ' ')
        at = text.find(mark, at + 1);
    if (at == std::string::npos)
        return "";
    at += mark.size();
    std::size_t end = text.find("  ", at); // two spaces before the next letter
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string tally(const Question &question, const Showings &runs) {
    bool numbers = question.kind == Kind::count || question.kind == Kind::number;
    // A letter says what it stands for: "a (always the parent)".
    Showings told_as = runs;
    if (question.kind == Kind::letter) {
        for (auto &shown : told_as) {
            std::string meaning =
                shown && shown->answer.size() == 1 ? meaning_of(question, shown->answer[0]) : "";
            if (!meaning.empty())
                shown->answer += " (" + meaning + ")";
        }
    }
    std::string told = tallied(question.topic, told_as, &Shown::answer, numbers);
    if (!question.measure.empty())
        told += ". " + tallied(question.measure, runs, &Shown::measured, true);
    return told;
}

std::optional<Shown> over_runs(const Question &question, const Showings &runs) {
    // The first run with an answer stands for all; a later different answer only matters when the
    // question has a varies letter, which then takes its place.
    std::optional<Shown> first;
    bool differ = false;
    for (const auto &shown : runs) {
        if (!shown || shown->answer.empty())
            continue;
        if (!first)
            first = shown;
        differ = differ || shown->answer != first->answer;
    }
    if (first && differ && question.varies != 0)
        return Shown{std::string(1, question.varies),
                     "the runs differed: which comes first is up to the scheduler, run by run"};
    return first;
}

Verdict judge_runs(const Question &question, const std::optional<std::string> &answer,
                   const Showings &runs) {
    using Outcome = Verdict::Outcome;
    // A single run of a question with no varies letter is judged as judgement does, the outcome
    // chosen in the same order of checks.
    if (runs.size() == 1 && question.varies == 0) {
        const std::optional<Shown> &shown = runs[0];
        Outcome outcome = !shown || shown->answer.empty() ? Outcome::not_judged
                          : !answer                       ? Outcome::not_answered
                          : *answer == shown->answer      ? Outcome::right
                                                          : Outcome::wrong;
        return {judgement(answer, shown), outcome, shown};
    }
    std::optional<Shown> together = over_runs(question, runs);
    if (!together)
        return {"not judged: none of the " + counted(runs.size(), "run") + " showed it",
                Outcome::not_judged};
    std::string why = tally(question, runs) + "; the first run: " + together->because;
    // Runs that agree prove no "always", and no "it varies": they are told, and score nothing.
    if (question.varies != 0 && together->answer != std::string(1, question.varies)) {
        std::string told = runs.size() == 1 ? together->because + "; one run proves"
                                            : why + "; runs that agree prove";
        return {"not judged: " + told + " neither \"always\" nor \"it varies\"",
                Outcome::not_judged, together};
    }
    if (!answer)
        return {"not answered: " + why, Outcome::not_answered, together};
    std::size_t shown = 0, right = 0;
    for (const auto &run : runs) {
        shown += run && !run->answer.empty();
        right += run && run->answer == *answer;
    }
    // together is the varies letter by now, so answering it is right in every run that showed
    // something, and any other answer is right in none.
    if (question.varies != 0) // an answer about every run: right in all of them, or in none
        right = *answer == together->answer ? shown : 0;
    // Example: 18 of 20 runs showed an answer and 15 matched: "right in 15 of 18 runs", partly
    // right.
    if (right == 0)
        return {"wrong in all " + counted(shown, "run") + ": you said " + *answer + "; " + why,
                Outcome::wrong, together};
    return {"right in " + std::to_string(right) + " of " + counted(shown, "run") + ": " + why,
            right == shown ? Outcome::right : Outcome::partly_right, together};
}

} // namespace tour

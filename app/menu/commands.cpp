/*
 * Maps the keys of the menu to functions that ask for what is still needed and hand it to the
 * actions. find_command looks a line up in a constant table, and the menu then calls the entry's
 * function with the line as it was typed. Functions that serve two keys tell them apart by the
 * letters of that line. The usual path is to find the call concerned, prompt, and act; a prompt
 * without an answer ends the command with nothing done. Output and refusals go to the menu's
 * console front.
 */
#include <app/menu/commands.hpp>

#include <app/actions/accounts.hpp>
#include <app/actions/audio.hpp>
#include <app/actions/calls.hpp>
#include <app/actions/listing.hpp>
#include <app/actions/presence.hpp>
#include <app/actions/status.hpp>
#include <app/menu/prompts.hpp>
#include <app/options/config_file.hpp>
#include <xq/platform/terminal.hpp>

namespace app::menu {
namespace {

constexpr std::size_t max_ports_shown = 32;
// Limits a buddy's URI and the name of the settings file alike.
constexpr std::size_t max_name_length = 127;

// A typed id is any whole number: whether it names an account, a buddy, a call or a port is for the action to tell, in
// the command's own words ("Invalid account id 999"). Only what is no number at all is "Invalid input".

void app_legacy_call_new(xq_str)
{
    show_call_count(console);
    make_call(console, app_legacy_choose_url("Make call"));
}

void app_legacy_call_multi(xq_str)
{
    show_call_count(console);
    // Asked before the destination, so that a cancel, a 0 or a negative number ends the command
    // without a second question.
    if (const auto count = app_legacy_prompt_number("Number of calls", {1, std::numeric_limits<int>::max()}))
        make_calls(console, app_legacy_choose_url("Make call"), *count);
}

void app_legacy_answer(xq_str)
{
    constexpr std::size_t max_contact_length = 119;

    const optional_call call = require_call_to_answer(console);
    // Without a call no code is asked for. No call, a cancel and a code outside the range thus
    // share the one exit below.
    const std::optional<int> code =
        call ? app_legacy_prompt_number("Answer with code (100-699)", answer_codes) : std::nullopt;
    if (!code)
        return;

    // A code that redirects needs a Contact to send the caller to. Cancelling that prompt leaves
    // the call as it was, without an answer.
    if (!redirects(*code))
        answer_call(console, *call, *code, {});
    else if (const auto contact = app_legacy_prompt("Enter URL to be put in Contact", max_contact_length))
        answer_call(console, *call, *code, *contact);
}

void app_legacy_hangup(xq_str line)
{
    // The prefix is tested, not the whole line, because white space at the end is still there: "ha
    // " hangs up all calls too.
    if (line.view().starts_with("ha"))
        hang_up_all(console);
    else
        hang_up(console);
}

void app_legacy_hold(xq_str)
{
    hold_call(console);
}

void app_legacy_update(xq_str)
{
    update_call(console);
}

void app_legacy_call_cycle(xq_str line)
{
    // The table sends just "]" and "[" here, so anything else means the previous call.
    if (line[0] == ']')
        select_next_call(console);
    else
        select_previous_call(console);
}

void app_legacy_xfer(xq_str)
{
    xqsua_call_info call;
    // The information is read after the call was found, and a call that has ended in between is
    // dropped without a word.
    if (const optional_call id = require_current_call(console); !id || xqsua_call_get_info(*id, &call) != XQ_SUCCESS)
        return;
    console.print("Transferring current call [%d] %s\n", call.id, call.remote_info.c_str());
    // Uses the id fetched above and not the current call, which may have changed while the user
    // was typing.
    transfer_call(console, call.id, app_legacy_choose_url("Transfer to URL"));
}

void app_legacy_xfer_replaces(xq_str)
{
    xqsua_call_info call;
    if (const optional_call id = require_call_to_hand_over(console);
        !id || xqsua_call_get_info(*id, &call) != XQ_SUCCESS)
        return;

    // The id is settled before the prompt, as in app_legacy_xfer. The list leaves that call out,
    // since it is the one to be handed over and not one to be replaced.
    console.print("Transfer call [%d] %s to one of the following:\n", call.id, call.remote_info.c_str());
    for (const xqsua_call_info &other : list_calls())
        if (other.id != call.id)
            console.print("%d  %s [%.*s]\n", other.id, other.remote_info.c_str(), XQ_STR_ARG(other.state_text));
    if (const auto replaced = app_legacy_prompt_number("Enter call number to be replaced"))
        transfer_call_replacing(console, call.id, *replaced);
}

// The decision is a template argument so that each instance is a plain function of the line, as
// command::run requires.
template <xqsip_redirect_op Decision>
void app_legacy_redirect(xq_str)
{
    decide_redirection(console, Decision);
}

void app_legacy_dtmf_2833(xq_str)
{
    // The call is looked for first, so that no digits are asked for when there is nothing to send
    // them on.
    if (const optional_call call = require_call_with_media(console))
        if (const auto digits = app_legacy_prompt("DTMF strings to send (0-9*R#A-B)"))
            dial_dtmf(console, *call, *digits);
}

void app_legacy_dtmf_info(xq_str)
{
    if (const optional_call call = require_current_call(console))
        if (const auto digits = app_legacy_prompt("DTMF strings to send (0-9*#A-B)"))
            dial_dtmf_info(console, *call, *digits, "\r\n");
}

void app_legacy_dump_quality(xq_str)
{
    dump_call_quality(console);
}

void app_legacy_send_arb(xq_str)
{
    // When this gives false, neither the method nor the destination is asked for.
    if (begin_arbitrary_request(console))
        if (const auto method = app_legacy_prompt("Request method:"))
            send_arbitrary_request(console, *method, app_legacy_choose_url("Destination URI"));
}

void app_legacy_buddy_add(xq_str)
{
    if (const auto uri = app_legacy_prompt("Enter buddy's URI:", max_name_length))
        add_buddy(console, *uri);
}

void app_legacy_buddy_del(xq_str)
{
    if (const auto number = app_legacy_prompt_number("Enter buddy ID to delete"))
        delete_buddy(console, *number);
}

void app_legacy_send_im(xq_str)
{
    // The receiver is settled before the text. All buddies at once are refused here, before
    // begin_message; once that has succeeded, finish_message follows even if the text is
    // cancelled, and then gets an empty one.
    const destination whom = app_legacy_choose_url("Send IM to");
    if (whom.kind == destination::all_buddies)
        console.print("You can't send broadcast IM like that!\n");
    else if (const auto with = begin_message(console, whom))
        finish_message(*with, app_legacy_prompt("Message").value_or(""));
}

void app_legacy_subscribe_pres(xq_str line)
{
    // "s" subscribes and "u", the other key of this function, unsubscribes.
    watch_presence(console, app_legacy_choose_url("(un)Subscribe presence of"), line[0] == 's');
}

void app_legacy_toggle_online(xq_str)
{
    toggle_online_status(console);
}

void app_legacy_set_online_status(xq_str)
{
    // Shown from 1, stored from 0: choice 1 is online_statuses[0], and the last choice equals the
    // count.
    const int count = std::size(online_statuses);
    console.print("\nChoices:\n");
    for (int number = 1; number <= count; ++number)
        console.print("  %d  %s\n", number, online_statuses[number - 1].name);

    const auto number = app_legacy_prompt_number("Select status");
    // Three outcomes are kept apart: a number in the list is applied, one outside it, such as 0,
    // is "Invalid selection", and no number at all gets no further message, as the prompt has
    // dealt with it.
    if (number && *number >= 1 && *number <= count)
        set_online_status(online_statuses[*number - 1]);
    else if (number)
        console.print("Invalid selection\n");
}

/// Not shown as it is typed, so that it stays off the screen and out of the terminal's scroll-back.
std::optional<std::string> prompt_secret(const char *title, std::size_t max_length)
{
    // Needs its name: a temporary would be destroyed at the end of this statement, before the
    // prompt. As a local it lasts until the answer has been read, and ends on each way out.
    const xq::platform::hidden_console_input hidden;
    return app_legacy_prompt(title, max_length);
}

void app_legacy_acc_add(xq_str)
{
    struct question {
        const char *title;
        std::size_t max_length;
        bool secret = false;
    };
    // The order matters, because add_account gets the answers by position below. A new question
    // needs its place in both.
    constexpr question questions[] = {
        {"Your SIP URL:", 79},  {"URL of the registrar:", 79}, {"Auth Realm:", 79},
        {"Auth Username:", 79}, {"Auth Password:", 29, true},
    };

    std::vector<std::string> answers;
    for (const auto &[title, max_length, secret] : questions) {
        const auto answer = secret ? prompt_secret(title, max_length) : app_legacy_prompt(title, max_length);
        // One empty or overlong answer gives up the whole account. Nothing has been added by then,
        // since add_account runs after the last question.
        if (!answer)
            return;
        answers.push_back(*answer);
    }
    add_account(console, {answers[0], answers[1], answers[2], answers[3], answers[4]});
}

void app_legacy_acc_del(xq_str)
{
    if (const auto id = app_legacy_prompt_number("Enter account ID to delete"))
        delete_account(console, *id);
}

void app_legacy_registration(xq_str line)
{
    // "rr" registers, "ru" unregisters; the second letter is there because the table matches whole
    // keys.
    set_registration(line[1] == 'r');
}

void app_legacy_acc_cycle(xq_str)
{
    if (const auto id = app_legacy_prompt_number("Enter account ID to select"))
        select_account(console, *id);
}

void app_legacy_conf_list(xq_str)
{
    show_conf_ports(console, max_ports_shown);
    console.print("\n");
}

/// The two slots may follow on the same line.
void app_legacy_conf_connect(xq_str line)
{
    constexpr std::size_t max_slot_length = 9;
    // "cc" connects and "cd" disconnects.
    const bool connect = line[1] == 'c';
    // Chosen once, so that the one-line form and the prompts end in the same action.
    const auto apply = connect ? connect_ports : disconnect_ports;

    const std::vector<xq_str> words = app_split_words(line);
    // The keys count as a word: "cc 3 0" gives three, with source 3 and sink 0.
    if (words.size() == 3) {
        // take_number has already said "Invalid input" for a word that is no number, so there is
        // no other branch here.
        if (const auto source = take_number(words[1]))
            if (const auto sink = take_number(words[2]))
                apply(console, *source, *sink);
        return;
    }
    // One slot or more than two, as in "cc 3", is refused rather than completed by prompts.
    if (words.size() != 1) {
        console.print("Invalid input\n");
        return;
    }

    // Lists the ports first, for the user to pick the two numbers from.
    app_legacy_conf_list(line);
    const auto source =
        app_legacy_prompt_number(connect ? "Connect src port #" : "Disconnect src port #", {}, max_slot_length);
    if (!source)
        return;
    if (const auto sink = app_legacy_prompt_number(connect ? "To dst port #" : "From dst port #", {}, max_slot_length))
        apply(console, *source, *sink);
}

void app_legacy_adjust_vol(xq_str)
{
    // The two levels are independent: cancelling the microphone's prompt leaves its level alone
    // and goes on to the speaker's.
    for (const volume_control &control : {microphone, speaker}) {
        xq::text_buffer<64> title;
        title.printf("Adjust %s level: [%4.1fx] ", control.name, volume(control));
        // A cancel is silent; the message is for text that set_volume refuses.
        if (const auto level = app_legacy_prompt(title.c_str()); level && !set_volume(control, *level))
            console.print("Invalid input\n");
    }
}

void app_legacy_codec_prio(xq_str)
{
    constexpr std::size_t max_length = 31;

    console.print("List of audio codecs:\n");
    for (const xqsua_codec_info &codec : list_codecs())
        console.print("  %d\t%s\n", codec.priority, codec.codec_id.c_str());
    console.print("\n"
                  "Enter codec id and its new priority (e.g. \"speex/16000 200\", \"H263 200\"),\n"
                  "or empty to cancel.\n"
                  "Codec name (\"*\" for all) and priority: ");

    // Read directly, since the question is already on the screen and an empty line must be told
    // from a failed read: the first gets "Done", the second returns silently.
    const auto answer = read_answer(max_length);
    if (!answer)
        return;
    // The priority is cut to its range, as on the command line; only what is not a number is refused.
    const std::vector<xq_str> words = app_split_words(*answer);
    // "speex/16000 200" gives the codec "speex/16000" and the priority 200; "speex/16000" alone is
    // refused. A line of white space counts as empty.
    if (words.empty())
        console.print("Done\n");
    else if (words.size() < 2)
        console.print("Invalid input\n");
    else if (const auto priority = take_number(words[1]))
        set_codec_priority(console, words[0], *priority);
}

void app_legacy_dump_config(xq_str)
{
    show_settings(console);
}

void app_legacy_write_settings(xq_str)
{
    if (const auto file_name = app_legacy_prompt("Enter output filename", max_name_length))
        save_settings(console, *file_name);
}

// Keys differ in letter case, so "m" and "M" are two commands. Since the whole key has to match,
// the order of the entries does not matter. Some functions read the first or second letter of the
// line, so a changed key must be checked against its function. "q", "L", "sleep" and "echo" are
// handled by the menu before it looks here.
constexpr command commands[] = {
    {"m", app_legacy_call_new},
    {"M", app_legacy_call_multi},
    {"a", app_legacy_answer},
    {"h", app_legacy_hangup},
    {"ha", app_legacy_hangup},
    {"H", app_legacy_hold},
    {"v", [](xq_str) { release_hold(console); }},
    {"U", app_legacy_update},
    {"]", app_legacy_call_cycle},
    {"[", app_legacy_call_cycle},
    {"x", app_legacy_xfer},
    {"X", app_legacy_xfer_replaces},
    {"Ra", app_legacy_redirect<XQSIP_REDIRECT_ACCEPT_REPLACE>},
    {"RA", app_legacy_redirect<XQSIP_REDIRECT_ACCEPT>},
    {"Rr", app_legacy_redirect<XQSIP_REDIRECT_REJECT>},
    // Any other second letter gave up too, but a slip of the finger should not end the call's redirection.
    {"Rd", app_legacy_redirect<XQSIP_REDIRECT_STOP>},
    {"R", app_legacy_redirect<XQSIP_REDIRECT_STOP>},
    {"#", app_legacy_dtmf_2833},
    {"*", app_legacy_dtmf_info},
    {"dq", app_legacy_dump_quality},
    {"S", app_legacy_send_arb},

    {"+b", app_legacy_buddy_add},
    {"-b", app_legacy_buddy_del},
    {"i", app_legacy_send_im},
    {"s", app_legacy_subscribe_pres},
    {"u", app_legacy_subscribe_pres},
    {"t", app_legacy_toggle_online},
    {"T", app_legacy_set_online_status},

    {"+a", app_legacy_acc_add},
    {"-a", app_legacy_acc_del},
    {"rr", app_legacy_registration},
    {"ru", app_legacy_registration},
    {"<", app_legacy_acc_cycle},
    {">", app_legacy_acc_cycle},

    {"cl", app_legacy_conf_list},
    {"cc", app_legacy_conf_connect, true},
    {"cd", app_legacy_conf_connect, true},
    {"V", app_legacy_adjust_vol},
    {"Cp", app_legacy_codec_prio},

    {"d", [](xq_str) { xqsua_dump(false); }},
    {"dd", [](xq_str) { xqsua_dump(true); }},
    {"dc", app_legacy_dump_config},
    {"f", app_legacy_write_settings},
    {"n", [](xq_str) { detect_nat_type(console); }},
};

} // namespace

const command *find_command(xq_str line)
{
    // Trims this function's own copy of the line; the caller's stays as it was.
    line = xq_str_rtrim(line);
    for (const command &candidate : commands) {
        // What is left after the keys decides. For "dd" the entry "d" leaves "d" and is passed
        // over, and "dd" leaves nothing and matches. For "cc 3 0" the rest is " 3 0", which is
        // accepted because the entry takes words; "cc3" is not, for want of white space.
        const xq_str rest = line.substr(candidate.keys.size());
        if (line.view().starts_with(candidate.keys) &&
            (rest.empty() || (candidate.takes_words && xq::is_space(rest[0]))))
            return &candidate;
    }
    // An empty line ends here as well, as there is no entry with empty keys.
    return nullptr;
}

} // namespace app::menu

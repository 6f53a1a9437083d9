// Every text the holiday calendar shows or prints, in one place. The two programs word some of
// their boxes differently; each text says whose it is.
#pragma once

#include <string>
#include <string_view>

#include "core/rules/holidays.h"

namespace core::holiday_messages {

// Both programs: the staleness question.
inline constexpr std::string_view STALE_QUESTION_TITLE = "祝日ファイル更新の確認";
// Assembled at each call, because the day count is turned into text by std::to_string; changing
// HOLIDAY_UPDATE_LOOKAHEAD_DAYS therefore changes the sentence too.
inline std::string stale_question_text() {
    return "現在の祝日ファイルには、今日から" + std::to_string(HOLIDAY_UPDATE_LOOKAHEAD_DAYS) +
           "日先までの祝日が登録されていません。\n祝日ファイルが古くなっている可能性があります。\n"
           "\n内閣府のホームページから最新の祝日CSVファイルをダウンロードして更新しますか？";
}

// Settings application: loading.
inline constexpr std::string_view LOAD_MISSING_TITLE = "ファイルが見つかりません";
// The view is copied into a std::string because + does not join a std::string and a
// std::string_view.
inline std::string load_missing_text(std::string_view path) {
    return "指定された祝日ファイルが見つかりません: " + std::string(path);
}
inline constexpr std::string_view LOAD_DONE_TITLE = "読み込み完了";
// The count and both years are printed as they stand in csv, with no check here, so pass one that
// was loaded successfully. A count of 20 with years 2024 and 2025 ends in "20日分" and "2024年 -
// 2025年".
inline std::string load_done_text(const HolidayCsv& csv) {
    return "祝日ファイルの読み込みが完了しました。\n登録された祝日: " +
           std::to_string(csv.count()) + "日分\n対象年: " + std::to_string(csv.min_year) + "年 - " +
           std::to_string(csv.max_year) + "年";
}
inline constexpr std::string_view LOAD_ERROR_TITLE = "読み込みエラー";
// The literal breaks inside the word エラー. Adjacent literals are joined without a space, so the box
// still shows "エラー: " in one piece.
inline std::string load_error_text(std::string_view error) {
    return "祝日ファイルの読み込み中にエラーが発生しました。\nファイル形式を確認してください。\nエ"
           "ラー: " +
           std::string(error);
}

// Settings application: the download.
inline constexpr std::string_view UPDATE_CONFIRM_TITLE = "祝日ファイル更新";
// Only the \n marks break lines on screen; the breaks between the literals leave no trace.
inline constexpr std::string_view UPDATE_CONFIRM_TEXT =
    "内閣府のホームページから祝日CSVファイルをダウンロードして、現在の祝日ファイルを更新します。\n"
    "\n"
    "現在の祝日ファイルは上書きされます。実行しますか？";
inline constexpr std::string_view UPDATE_ERROR_TITLE = "更新エラー";
// The list follows a blank line and is inserted unchanged, so its line breaks must already be in
// it.
inline std::string update_download_failed_text(std::string_view failure_list) {
    return "内閣府CSVのダウンロードまたは読み込みに失敗しました。\n\n" + std::string(failure_list);
}
inline std::string save_failed_text(std::string_view error) {
    return "祝日CSVの保存中にエラーが発生しました。\n\n" + std::string(error);
}
inline constexpr std::string_view UPDATE_DONE_TITLE = "更新完了";
// The year range keeps its form even for a single year: 2025 and 2025 give "2025年 - 2025年".
inline std::string update_done_text(std::string_view path, const HolidayCsv& csv,
                                    std::string_view url) {
    return "祝日CSVを更新しました。\n\n保存先: " + std::string(path) +
           "\n登録件数: " + std::to_string(csv.count()) +
           "日分\n対象年: " + std::to_string(csv.min_year) + "年 - " +
           std::to_string(csv.max_year) + "年\n取得元: " + std::string(url);
}

// Settings application: choosing a file and opening its folder.
inline constexpr std::string_view SELECT_FILE_TITLE = "祝日CSVファイルの選択";
inline constexpr std::string_view SELECT_FILE_TYPE = "CSVファイル";
inline constexpr std::string_view SELECT_FILE_PATTERN = "*.csv";
// The same suffix as in SELECT_FILE_PATTERN, without the star; change the two together.
inline constexpr std::string_view SELECT_FILE_EXTENSION = ".csv";
inline constexpr std::string_view OPEN_FOLDER_ERROR_TITLE = "エラー";
inline std::string open_folder_error_text(std::string_view error) {
    return "フォルダを開けませんでした: " + std::string(error);
}

// Monitor: the download.
inline constexpr std::string_view MONITOR_UPDATE_ERROR_TITLE = "祝日ファイル更新エラー";
inline std::string monitor_download_failed_text(std::string_view failure_list) {
    return "祝日CSVのダウンロードまたは読み込みに失敗しました。\n\n" + std::string(failure_list);
}
inline constexpr std::string_view MONITOR_UPDATE_DONE_TITLE = "祝日ファイル更新";
// A constant, unlike update_done_text, because it names no path, count or source.
inline constexpr std::string_view MONITOR_UPDATE_DONE_TEXT =
    "祝日ファイルを更新しました。\n監視を継続します。";

// Monitor: the diagnostic line of a holiday file that cannot be read.
inline std::string load_error_diagnostic(std::string_view error) {
    // No line break is added at the end; whoever prints the line has to supply it.
    return "Error loading holiday file: " + std::string(error);
}

}  // namespace core::holiday_messages

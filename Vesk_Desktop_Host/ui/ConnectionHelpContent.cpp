/*
 * Supplies the fixed Japanese help texts as sections of rows, built on first use and then shared
 * by all callers. Two small helpers make the rows: one leaves the address empty, the other fills
 * it, and that difference alone decides whether ConnectionHelpView draws a link. The order written
 * here is the order on screen, because the view walks both vectors from front to back.
 */
#include "Vesk_Desktop_Host/ui/ConnectionHelpContent.h"

#include "Vesk_Desktop_Host/ui/HostReadinessContent.h"

namespace vesk::host::ui {

namespace {

// With no address the view uses plain text format, so markup characters in the words appear as
// typed.
ConnectionHelpContent::Row text(const char* t) { return {t, std::nullopt}; }
ConnectionHelpContent::Row link(const char* t, std::string url) { return {t, std::move(url)}; }

}  // namespace

const std::vector<ConnectionHelpContent::Section>& ConnectionHelpContent::sections() {
  // Initialized once, on the first call, even if several threads arrive together; the link
  // addresses are put together at that moment. The mailbox constant is a string_view, which cannot
  // be appended to a literal with +, hence its conversion to std::string. Callers get a reference
  // to this one vector, so they can iterate without copying.
  static const std::vector<Section> all = {
      {"外出前に",
       {text("このコンピュータを電源につなぎ、X11のデスクトップにログインした状態でVesk Desktop Hostを起動し、ディスプレイを接続してください。Waylandのセッションでは画面を映せません。XサーバーのXTEST拡張でiPadからの操作を受け付けられるかは、Vesk Desktop Hostが確認します。"),
        text("このコンピュータのVesk Desktop Host設定でログイン時の起動と自動スリープの防止を選べます。外出前にiPadから一度接続し、入力と画面が動くことを確認してください。")}},
      {"このコンピュータがオフラインのとき",
       {text("iPadの通信を確認して再読み込みします。このコンピュータの電源が切れている、スリープ中、蓋が閉じている場合は、現地で起動・ロック解除が必要です。Veskは電源投入やディスク暗号化の解除を遠隔で行えません。"),
        text("このコンピュータが起きている場合はVesk Desktop Hostの表示を確認し、X11のデスクトップにログインしたまま画面のロックを解除します。復帰後も接続できない場合はVesk Desktop Hostを再起動してください。")}},
      {"認証・アカウントを直す",
       {text("通信障害では認証情報を残して再試行します。失効した場合はiPadで同じアカウントにログインし、アカウント画面の「登録済みMacを再認証」から新しいコードをこのコンピュータに入力してください。"),
        text("別のアカウントに切り替える場合はこのコンピュータで登録を解除します。旧アカウントを使えない場合はこのコンピュータのVesk Desktop Host設定でローカル登録を作り直し、旧アカウントに残ったこのコンピュータは旧アカウントのiPadから解除してください。"),
        text("iPadを紛失した場合は別のiPadで同じアカウントにログインし、アカウントと端末の画面から対象のiPadを解除できます。登録日と識別番号で端末を確認してください。")}},
      {"入力が合わないとき",
       {text("接続画面のCommandアイコンからEsc、Control+C、修飾キー、F1\u301CF12を送れます。JIS・ANSI・ISOを選び、このコンピュータの入力ソースもキーの文字配列に合わせてください。特殊なキーや変換が合わない場合は画面キーボードを使います。"),
        text("デスクトップ切り替えのショートカット（Control\uFF0B矢印など）を変更した場合は、自動的にデスクトップの設定を読み取ります。独自のキー変更アプリを使う場合は、Vesk Desktop Hostで使う組み合わせを指定してください。"),
        text("「クリップボードを共有」をオンにすると、iPadのCommand+Cで、このコンピュータからiPadへテキストをコピーします（このコンピュータにはCtrl+Cを送ります）。このコンピュータでコピー・切り取りした後のCommand+Vはこのコンピュータ内で貼り付け、iPadで新しくコピーした後はそのテキストを送ります。コピー待ち中の操作は順番に処理します。このコンピュータ内だけで操作したい場合はCommandアイコンのパネルを使えます。")}},
      {"更新と問い合わせ",
       {text("iPadはインストールに使ったApp StoreまたはTestFlightで更新します。Vesk Desktop Hostはメニューの「アップデートを確認…」で更新します。新しいビルドは接続していないときに入れ替わり、自動で再起動します。配布準備中の場合は案内されているβ配布元を確認してください。"),
        link("公式サポート", HostProductSite::url("/support")),
        link("Vesk Desktop Hostの配布状況", HostProductSite::url("/download")),
        link("メールで問い合わせ", "mailto:" + std::string(kSupportMailbox)),
        text("問い合わせには発生時刻、OS・アプリのバージョン、表示されたエラーを添えてください。パスワード、認証情報、6桁コード、入力内容は送らないでください。")}},
  };
  return all;
}

}  // namespace vesk::host::ui

// The page's alert, confirm and prompt as the program's own dialogs: titled with the program's
// name, modal to the window of the page, dark like it. The page sees what the built-in boxes
// answer: the typed text or null, true or false.
#include "shell/gtk/gtk_shell_parts.h"

namespace parvela::shell::gtk {

namespace {

// Long messages (a list of failures) scroll instead of growing past the screen.
constexpr int max_message_height = 420;
constexpr int message_width_chars = 56;

// One open dialog: WebKit's request, held until the GTK dialog is gone, whichever way it goes.
struct OpenDialog {
  WebKitScriptDialog* request = nullptr;
  GtkWidget* view = nullptr;  // weak: the page's view, whose tooltips wait while the dialog is up
  GtkWidget* entry = nullptr;  // prompts only
  bool accepted = false;
  std::string text;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Escape and the window manager's close come as other responses: both mean cancel.
  open->accepted = response == GTK_RESPONSE_OK;
  if (open->accepted && open->entry) open->text = gtk_entry_get_text(GTK_ENTRY(open->entry));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the page's window goes first and takes the dialog with it, so the page's
// script is never left waiting.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, open->accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // No text set reads as null in the page: the cancelled prompt.
      if (open->accepted) webkit_script_dialog_prompt_set_text(open->request, open->text.c_str());
      break;
    default:
      break;
  }
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  if (open->view) {
    g_object_remove_weak_pointer(G_OBJECT(open->view), reinterpret_cast<gpointer*>(&open->view));
    count_page_dialog(open->view, -1);
  }
  delete open;
}

GtkWidget* message_area(const char* message) {
  GtkWidget* label = gtk_label_new(message);  // plain text, never markup
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // One fixed width, so the wrapped height asked for is the height given.
  gtk_label_set_width_chars(GTK_LABEL(label), message_width_chars);
  gtk_label_set_max_width_chars(GTK_LABEL(label), message_width_chars);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);

  gint width = 0, height = 0;
  gtk_widget_get_preferred_width(label, &width, nullptr);
  gtk_widget_get_preferred_height_for_width(label, width, &height, nullptr);
  if (height <= max_message_height) return label;
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), max_message_height);
  gtk_container_add(GTK_CONTAINER(scroller), label);
  return scroller;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* w = window_of(data);
  if (!w->widget) return FALSE;
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  const char* message = webkit_script_dialog_get_message(request);
  const char* product = w->shell->context().config.identity.product_name.c_str();

  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      product, GTK_WINDOW(w->widget),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr,
      nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 6);
  gtk_box_set_spacing(GTK_BOX(content), 12);
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_pack_start(GTK_BOX(content), message_area(message ? message : ""), TRUE, TRUE, 0);

  auto* open = new OpenDialog;
  open->request = webkit_script_dialog_ref(request);
  open->view = GTK_WIDGET(w->view);
  g_object_add_weak_pointer(G_OBJECT(open->view), reinterpret_cast<gpointer*>(&open->view));
  count_page_dialog(open->view, +1);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), open->entry, FALSE, FALSE, 0);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(dialog);
  // Enter answers OK: in a prompt through the entry, otherwise on the focused OK button.
  gtk_widget_grab_focus(open->entry ? open->entry : ok);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

void connect_script_dialogs(GtkShell::Window& window) {
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

}  // namespace parvela::shell::gtk

/* A small GTK3 application the desktop tests operate: buttons, labelled text and password fields,
 * a menu, a deeply nested button, a default button and a solid colour swatch. It logs one line per
 * thing it receives (buttons, moves with the left button held, scrolls, keys, clicks, text changes,
 * menu choices), flushed at once, so tests can compare exactly what arrived; SIGUSR1 blocks it for
 * a moment. Test data only. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE* Log;                              /* main; written by every handler */
static const char* Title = "Krelvo Fixture";   /* main */
static const char* AppId;                      /* main; NULL: a plain window without an application id */
static int Geometry[4] = {100, 100, 480, 360}; /* main: x, y, width, height of the client */
static gboolean Translucent;                   /* main: a 32-bit window whose swatch is half transparent */
static gboolean SwatchBlue;                    /* the swatch's colour: red, or blue */
static gboolean SwatchToggles;                 /* main: a press on the swatch switches its colour */

static void logLine(const char* fmt, ...) G_GNUC_PRINTF(1, 2);
static void logLine(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(Log, fmt, ap);
    va_end(ap);
    fputc('\n', Log);
    fflush(Log);
}

static const char* scrollName(GdkScrollDirection d)
{
    switch (d) {
    case GDK_SCROLL_UP:
        return "up";
    case GDK_SCROLL_DOWN:
        return "down";
    case GDK_SCROLL_LEFT:
        return "left";
    case GDK_SCROLL_RIGHT:
        return "right";
    default:
        return "smooth";
    }
}

/* Sees every event before GTK dispatches it, so presses on buttons are logged too. */
static void logEvent(GdkEvent* e, gpointer data)
{
    switch (e->type) {
    case GDK_BUTTON_PRESS:
        logLine("press %u %.0f %.0f", e->button.button, e->button.x_root, e->button.y_root);
        break;
    case GDK_BUTTON_RELEASE:
        logLine("release %u %.0f %.0f", e->button.button, e->button.x_root, e->button.y_root);
        break;
    case GDK_MOTION_NOTIFY:
        if (e->motion.state & GDK_BUTTON1_MASK)
            logLine("drag %.0f %.0f", e->motion.x_root, e->motion.y_root);
        break;
    case GDK_SCROLL:
        if (e->scroll.direction != GDK_SCROLL_SMOOTH)
            logLine("scroll %s", scrollName(e->scroll.direction));
        break;
    case GDK_KEY_PRESS:
        logLine("key %s 0x%x", gdk_keyval_name(e->key.keyval) ? gdk_keyval_name(e->key.keyval) : "?",
                e->key.state & gtk_accelerator_get_default_mod_mask());
        break;
    default:
        break;
    }
    gtk_main_do_event(e);
    (void)data;
}

static void onClicked(GtkButton* b, gpointer data)
{
    logLine("clicked %s", gtk_button_get_label(b));
    (void)data;
}
static void onMenu(GtkMenuItem* m, gpointer data)
{
    logLine("menu %s", gtk_menu_item_get_label(m));
    (void)data;
}

static void onChanged(GtkEditable* e, gpointer name)
{
    logLine("changed %s %s", (const char*)name, gtk_entry_get_text(GTK_ENTRY(e)));
}

static gboolean onFirstDraw(GtkWidget* w, cairo_t* cr, gpointer data)
{
    static gboolean done;
    if (!done) {
        done = TRUE;
        logLine("ready %d", (int)getpid());
    }
    (void)w;
    (void)cr;
    (void)data;
    return FALSE;
}

static gboolean drawSwatch(GtkWidget* w, cairo_t* cr, gpointer data)
{
    cairo_set_source_rgba(cr, SwatchBlue ? 0 : 1, 0, SwatchBlue ? 1 : 0, Translucent ? 0.5 : 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    (void)w;
    (void)data;
    return TRUE;
}

/* With --swatch-toggles, for tests that capture right after a click: the swatch changes colour
 * at the press. */
static gboolean toggleSwatch(GtkWidget* w, GdkEventButton* e, gpointer data)
{
    if (e->type != GDK_BUTTON_PRESS) /* a second press soon after also comes as a double press */
        return TRUE;
    SwatchBlue = !SwatchBlue;
    logLine("swatch %s", SwatchBlue ? "blue" : "red");
    gtk_widget_queue_draw(w);
    (void)data;
    return TRUE;
}

static GtkWidget* menuBar(void)
{
    GtkWidget *bar = gtk_menu_bar_new(), *file = gtk_menu_item_new_with_label("File");
    GtkWidget* menu = gtk_menu_new();
    const char* items[] = {"Open", "Save", "Quit"};
    for (size_t i = 0; i < G_N_ELEMENTS(items); i++) {
        GtkWidget* item = gtk_menu_item_new_with_label(items[i]);
        g_signal_connect(item, "activate", G_CALLBACK(onMenu), NULL);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    return bar;
}

static GtkWidget* field(GtkWidget* grid, int row, const char* label, const char* name, gboolean secret)
{
    GtkWidget *l = gtk_label_new_with_mnemonic(label), *e = gtk_entry_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), e);
    gtk_entry_set_visibility(GTK_ENTRY(e), !secret);
    gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
    gtk_widget_set_hexpand(e, TRUE);
    g_signal_connect(e, "changed", G_CALLBACK(onChanged), (gpointer)name);
    gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), e, 1, row, 1, 1);
    return e;
}

/* A button eight containers deep, for tests that walk or hit-test nested widgets. */
static GtkWidget* nested(void)
{
    GtkWidget* inner = gtk_button_new_with_label("Deep");
    g_signal_connect(inner, "clicked", G_CALLBACK(onClicked), NULL);
    for (int i = 0; i < 8; i++) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_container_add(GTK_CONTAINER(box), inner);
        inner = box;
    }
    return inner;
}

static GtkWidget* button(GtkWidget* box, const char* label)
{
    GtkWidget* b = gtk_button_new_with_label(label);
    g_signal_connect(b, "clicked", G_CALLBACK(onClicked), NULL);
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
    return b;
}

static void fillWindow(GtkWidget* window)
{
    GtkWidget *vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6), *grid = gtk_grid_new();
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6), *swatch = gtk_drawing_area_new();
    gtk_box_pack_start(GTK_BOX(vbox), menuBar(), FALSE, FALSE, 0);
    field(grid, 0, "_Name:", "name", FALSE);
    field(grid, 1, "_Password:", "password", TRUE);
    gtk_box_pack_start(GTK_BOX(vbox), grid, FALSE, FALSE, 0);
    button(buttons, "Press me");
    GtkWidget* ok = button(buttons, "OK");
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), nested(), FALSE, FALSE, 0);
    gtk_widget_set_size_request(swatch, 100, 50);
    g_signal_connect(swatch, "draw", G_CALLBACK(drawSwatch), NULL);
    if (SwatchToggles) {
        gtk_widget_add_events(swatch, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(swatch, "button-press-event", G_CALLBACK(toggleSwatch), NULL);
    }
    gtk_box_pack_start(GTK_BOX(vbox), swatch, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    gtk_widget_set_can_default(ok, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), ok);
}

static void showWindow(GtkWidget* window)
{
    gtk_window_set_title(GTK_WINDOW(window), Title);
    gtk_window_set_default_size(GTK_WINDOW(window), Geometry[2], Geometry[3]);
    gtk_window_move(GTK_WINDOW(window), Geometry[0], Geometry[1]);
    gtk_widget_add_events(window, GDK_SCROLL_MASK);
    if (Translucent && gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)));
    fillWindow(window);
    g_signal_connect(window, "draw", G_CALLBACK(onFirstDraw), NULL);
    gtk_widget_show_all(window);
}

static void onActivate(GtkApplication* app, gpointer data)
{
    showWindow(gtk_application_window_new(app));
    (void)data;
}

static void onStartup(GApplication* app, gpointer data)
{
    gdk_event_handler_set(logEvent, NULL, NULL);
    (void)app;
    (void)data;
}

/* SIGUSR1 blocks the main loop for two seconds, as a call that waits on something else would:
 * the application reads nothing meanwhile and uses no CPU time. */
static gboolean blockAWhile(gpointer data)
{
    logLine("blocking");
    sleep(2);
    logLine("unblocked");
    (void)data;
    return G_SOURCE_CONTINUE;
}

static int usage(void)
{
    fprintf(stderr, "usage: fixture-app [--app-id ID] [--title T] [--class NAME] "
                    "[--geometry X,Y,W,H] [--log FILE] [--translucent] [--swatch red|blue] "
                    "[--swatch-toggles]\n");
    return 2;
}

static int readOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--translucent")) {
            Translucent = TRUE;
            continue;
        }
        if (!strcmp(argv[i], "--swatch-toggles")) {
            SwatchToggles = TRUE;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (!v)
            return usage();
        if (!strcmp(argv[i], "--app-id"))
            AppId = v;
        else if (!strcmp(argv[i], "--title"))
            Title = v;
        else if (!strcmp(argv[i], "--class"))
            g_set_prgname(v);
        else if (!strcmp(argv[i], "--log") && !(Log = fopen(v, "a")))
            return perror(v), 1;
        else if (!strcmp(argv[i], "--swatch") && strcmp(v, "red") && !(SwatchBlue = !strcmp(v, "blue")))
            return usage();
        else if (!strcmp(argv[i], "--geometry") &&
                 sscanf(v, "%d,%d,%d,%d", &Geometry[0], &Geometry[1], &Geometry[2], &Geometry[3]) != 4)
            return usage();
        i++;
    }
    return 0;
}

int main(int argc, char** argv)
{
    Log = stdout;
    g_set_prgname("krelvo-fixture");
    int bad = readOptions(argc, argv);
    if (bad)
        return bad;
    g_unix_signal_add(SIGUSR1, blockAWhile, NULL);
    if (!AppId) {
        gtk_init(NULL, NULL);
        gdk_event_handler_set(logEvent, NULL, NULL);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
        showWindow(window);
        gtk_main();
        return 0;
    }
    GtkApplication* app = gtk_application_new(AppId, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), NULL);
    g_signal_connect(app, "startup", G_CALLBACK(onStartup), NULL);
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}

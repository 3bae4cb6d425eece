package com.parcelo.backend;

import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The entry of backend.jar: loads the native mail backend from the jar's own folder and runs it
 * on this thread. Everything the backend does happens in native code, in this one process, so
 * the process id the shell sees is the engine's.
 */
public final class Main {
    private Main() {}

    private static native int run(String portDir, String[] args);

    private static native void stop();

    public static void main(String[] args) throws Exception {
        Path jar = Paths.get(Main.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Path library = jar.toAbsolutePath().getParent()
                .resolve(System.mapLibraryName("parcelo_backend_jni"));
        System.load(library.toString());
        Thread mainThread = Thread.currentThread();
        // On SIGTERM or SIGINT the JVM runs this hook: the engine cancels its backups and
        // closes its files before the process ends.
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            stop();
            try {
                mainThread.join(10000);
            } catch (InterruptedException ignored) {
                Thread.currentThread().interrupt();
            }
        }));
        int status = run(System.getProperty("app.port.dir"), args);
        if (status != 0) {
            Runtime.getRuntime().halt(status);
        }
    }
}
